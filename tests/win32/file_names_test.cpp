// Firmware file names on Windows: names outside ASCII through the narrow export (in the ANSI
// code page) and the wide one, and paths beyond MAX_PATH.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library_state.h"
#include "support/default_instrument.h"
#include "platform/win32/win32_headers.h"
#include "quno_sdk.h"
#include "support/image_bytes.h"

namespace quno {
namespace {

constexpr std::size_t kImageSize = 40000;

// The \\?\ form of an absolute path, which the W calls take at any length.
std::wstring longForm(const std::wstring& path) { return L"\\\\?\\" + path; }

// A folder of its own under the temporary folder, with everything made in it removed again.
class NamedFiles {
public:
    NamedFiles() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        root_ =
            std::wstring(temp, length) + L"quno-names-" + std::to_wstring(GetCurrentProcessId());
        ok_ = makeFolder(root_);
    }
    ~NamedFiles() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it)
            DeleteFileW(longForm(*it).c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
            RemoveDirectoryW(longForm(*it).c_str());
    }
    NamedFiles(const NamedFiles&) = delete;
    NamedFiles& operator=(const NamedFiles&) = delete;

    bool ok() const { return ok_; }
    const std::wstring& root() const { return root_; }

    bool makeFolder(const std::wstring& path) {
        if (!CreateDirectoryW(longForm(path).c_str(), nullptr)) return false;
        folders_.push_back(path);
        return true;
    }

    // Writes a good image at the absolute `path`.
    bool write(const std::wstring& path, uint8_t version1, uint8_t version2) {
        HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        files_.push_back(path);
        const std::vector<uint8_t> bytes = testing::makeImageBytes(kImageSize, version1, version2);
        DWORD written = 0;
        const bool whole =
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        CloseHandle(file);
        return whole;
    }

private:
    std::wstring root_;
    bool ok_ = false;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> folders_;
};

// `wide` in the ANSI code page; empty when the code page cannot spell it.
std::string inAnsiCodePage(const std::wstring& wide) {
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr,
                                           0, nullptr, &lossy);
    if (length <= 0 || lossy) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, narrow.data(), length,
                        nullptr, &lossy);
    narrow.resize(static_cast<std::size_t>(length) - 1);
    return lossy ? std::string() : narrow;
}

class FileNames : public ::testing::Test {
protected:
    void SetUp() override {
        // No instrument identified: an old boot loader, which takes up to 1 MiB.
        state().deviceInfoBlock.set(DeviceInfoBlock{});
        heldImage().set(FirmwareImage{});
        ASSERT_TRUE(files.ok());
    }
    void TearDown() override { heldImage().set(FirmwareImage{}); }

    // Both exports on `path`, which holds an image with version bytes (v1, v2). The narrow
    // one only where the ANSI code page spells the path.
    void expectLoads(const std::wstring& path, uint8_t v1, uint8_t v2, bool narrowToo) {
        int32_t version1 = -1, version2 = -1;
        EXPECT_EQ(QUNOLoadBinFileW(path.c_str(), &version1, &version2),
                  static_cast<int32_t>(kImageSize));
        EXPECT_EQ(version1, v1);
        EXPECT_EQ(version2, v2);
        EXPECT_EQ(heldImage().get().version1, v1);
        if (!narrowToo) return;
        const std::string narrow = inAnsiCodePage(path);
        ASSERT_FALSE(narrow.empty()) << "the ANSI code page " << GetACP() << " cannot spell it";
        heldImage().set(FirmwareImage{});
        version1 = version2 = -1;
        EXPECT_EQ(QUNOLoadBinFile(narrow.c_str(), &version1, &version2),
                  static_cast<int32_t>(kImageSize));
        EXPECT_EQ(version1, v1);
        EXPECT_EQ(version2, v2);
    }

    NamedFiles files;
};

TEST_F(FileNames, NamesOutsideAsciiLoadThroughBothExports) {
    // The first three are in Windows-1252 (é at 0xE9; € and Š in the range 0x80..0x9F that
    // Latin-1 lacks); the last is in no single-byte code page.
    struct Name {
        const wchar_t* name;
        bool inWindows1252;
    };
    const Name names[] = {
        {L"caf\u00e9.bin", true},
        {L"\u20acuro.bin", true},
        {L"\u0160ifra.bin", true},
        {L"\u65e5\u672c\u8a9e.bin", false},
    };
    const bool windows1252 = GetACP() == 1252;
    uint8_t version = 10;
    for (const Name& n : names) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(n.name)));
        const std::wstring path = files.root() + L"\\" + n.name;
        ASSERT_TRUE(files.write(path, version, static_cast<uint8_t>(version + 1)));
        const bool narrowToo = !inAnsiCodePage(path).empty();
        // Where the code page is Windows-1252 it spells exactly the first three.
        if (windows1252) {
            EXPECT_EQ(narrowToo, n.inWindows1252);
        }
        expectLoads(path, version, static_cast<uint8_t>(version + 1), narrowToo);
        version = static_cast<uint8_t>(version + 2);
    }
}

TEST_F(FileNames, AFolderNameOutsideAsciiAndARelativeName) {
    const std::wstring folder = files.root() + L"\\\u20ac-\u00e9";
    ASSERT_TRUE(files.makeFolder(folder));
    ASSERT_TRUE(files.write(folder + L"\\image.bin", 3, 4));
    wchar_t before[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    int32_t version1 = -1, version2 = -1;
    const int32_t wide = QUNOLoadBinFileW(L"image.bin", &version1, &version2);
    const int32_t narrow = QUNOLoadBinFile("image.bin", &version1, &version2);
    SetCurrentDirectoryW(before);
    EXPECT_EQ(wide, static_cast<int32_t>(kImageSize));
    EXPECT_EQ(narrow, static_cast<int32_t>(kImageSize));
    expectLoads(folder + L"\\image.bin", 3, 4, GetACP() == 1252);
}

TEST_F(FileNames, PathsBeyondMaxPath) {
    // Folders nested until the file's path is well past MAX_PATH.
    std::wstring folder = files.root();
    while (folder.size() < 2 * MAX_PATH) {
        folder += L"\\" + std::wstring(60, L'd') + std::to_wstring(folder.size());
        ASSERT_TRUE(files.makeFolder(folder));
    }
    const std::wstring path = folder + L"\\\u0160ifra.bin";
    ASSERT_TRUE(files.write(path, 21, 22));

    expectLoads(path, 21, 22, !inAnsiCodePage(path).empty());
    // Already in the \\?\ form, and with forward slashes, which the full path turns round.
    expectLoads(longForm(path), 21, 22, false);
    std::wstring forward = path;
    for (wchar_t& c : forward) {
        if (c == L'\\') c = L'/';
    }
    expectLoads(forward, 21, 22, false);

    int32_t version1 = -1, version2 = -1;
    EXPECT_EQ(QUNOLoadBinFileW((folder + L"\\missing.bin").c_str(), &version1, &version2),
              QUNO_LOAD_NO_ATTRIBUTES);
    EXPECT_EQ(QUNOLoadBinFileW(nullptr, &version1, &version2), QUNO_LOAD_NULL_ARGUMENT);
    EXPECT_EQ(QUNOLoadBinFileW(path.c_str(), nullptr, &version2), QUNO_LOAD_NULL_ARGUMENT);
    EXPECT_EQ(version1, -1);
}

}  // namespace
}  // namespace quno
