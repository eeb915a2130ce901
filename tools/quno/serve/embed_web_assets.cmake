# Writes a C++ file holding the files of a folder as byte arrays, with a lookup by path:
#   cmake -DASSET_DIR=web/dist -DOUTPUT=web_assets.cpp -P embed_web_assets.cmake
file(GLOB assets RELATIVE ${ASSET_DIR} ${ASSET_DIR}/*)
list(SORT assets)
set(arrays "")
set(entries "")
set(index 0)
foreach(asset ${assets})
  if(IS_DIRECTORY ${ASSET_DIR}/${asset})
    continue()
  endif()
  file(READ ${ASSET_DIR}/${asset} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  if(asset MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(asset MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(asset MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(asset MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(asset MATCHES "\\.png$")
    set(type "image/png")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND arrays "const unsigned char asset${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries "    {\"/${asset}\", \"${type}\", asset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  message(FATAL_ERROR "no page assets in ${ASSET_DIR}")
endif()
file(WRITE ${OUTPUT}.new "// Generated from ${ASSET_DIR} by embed_web_assets.cmake: do not edit.
#include \"web_assets.h\"

namespace quno::serve {

namespace {

${arrays}
const WebAsset kAssets[] = {
${entries}};

}  // namespace

const WebAsset* findWebAsset(const std::string& path) {
    const std::string wanted = path == \"/\" ? \"/index.html\" : path;
    for (const WebAsset& asset : kAssets)
        if (wanted == asset.path) return &asset;
    return nullptr;
}

}  // namespace quno::serve
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
