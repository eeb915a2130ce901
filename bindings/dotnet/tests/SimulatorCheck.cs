// Drives the library through the declarations in QunoSdk.cs against the simulated instrument
// (run under quno-sim, which attaches it as a USB device): the connection callback, readout,
// a raw command, a flash round trip with progress, failing boolean exports read as 0/1 and as
// a 4-byte value, a firmware load by a non-ASCII name and a burn with its stdcall reports.
// Usage: mono SimulatorCheck.exe EXPECTED-VERSION IMAGE: the version as 0x01000100, IMAGE a
// firmware image of 40000 bytes with the version bytes 3 and 2 (make-test-image makes one).
// Exit status 0 when every check passed.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using Quno;

static class SimulatorCheck
{
    // The boolean exports as a host reads them that takes the default 4-byte marshalling.
    static class FourByteResults
    {
        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOSPIFlashWriteEx(int region, byte[] data, uint count,
                                                     ProgressCallback callback);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOMemMapWriteEx(int region, byte[] data, uint count,
                                                   ProgressCallback callback);

        [DllImport(NativeMethods.Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOSPIFlashRead(byte[] buffer, uint count, ProgressCallback callback);
    }

    static int failures;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        failures++;
        Console.Error.WriteLine("FAILED: " + what);
    }

    static string Hex(byte[] bytes, int count)
    {
        return BitConverter.ToString(bytes, 0, count).Replace('-', ' ');
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: SimulatorCheck.exe EXPECTED-VERSION IMAGE");
            return 2;
        }
        int expectedVersion = int.Parse(args[0].Substring(2), NumberStyles.HexNumber);
        Check(QunoSdk.Version == expectedVersion,
              string.Format("version 0x{0:x8}, expected 0x{1:x8}", QunoSdk.Version, expectedVersion));

        // The connection callback comes on a thread of the library; the delegate must survive
        // a collection in between.
        var connected = new ManualResetEvent(false);
        int reports = 0;
        Check(QunoSdk.Init(isConnected => {
            Interlocked.Increment(ref reports);
            if (isConnected) connected.Set();
        }) == 1, "QUNOInit does not run the watch");
        GC.Collect();
        GC.WaitForPendingFinalizers();
        Check(connected.WaitOne(15000), "no connection report within 15 s");
        Check(QunoSdk.Connect(-1, 5000), "QUNOConnect with the instrument connected");

        int s1, s2, s3, s4, s5;
        double value;
        Check(NativeMethods.QUNOReadValue(out s1, out s2, out s3, out s4, out s5, out value) == 0,
              "QUNOReadValue");
        Check(s1 == 3 && s2 == 1 && s3 == 0 && s4 == 0 && s5 == 0 && Math.Abs(value - 12.34) < 1e-9,
              string.Format("readout {0} {1} {2} {3} {4} {5}", s1, s2, s3, s4, s5, value));

        byte[] identify = { 0x12, 0x55, 0xAA, 0x00, 0x00 };
        var block = new byte[64];
        Check(NativeMethods.QUNOSendCommand(identify, identify.Length, block, block.Length) == 0,
              "QUNOSendCommand identify");
        Check(block[14] == 3 && block[15] == 1, "information block " + Hex(block, 16));

        // A flash round trip through region 3, with progress.
        var data = new byte[5000];
        new Random(3).NextBytes(data);
        var progress = new List<uint[]>();
        Check(QunoSdk.FlashWriteEx(3, data, (done, total) => progress.Add(new[] { done, total })),
              "QUNOSPIFlashWriteEx region 3");
        Check(progress.Count > 3, "write progress: " + progress.Count + " reports");
        uint[] last = progress.Count > 0 ? progress[progress.Count - 1] : new uint[] { 1, 0 };
        Check(last[0] == last[1], "the last progress report is not complete");
        var back = new byte[data.Length];
        Check(QunoSdk.FlashReadEx(3, back, null), "QUNOSPIFlashReadEx region 3");
        Check(Convert.ToBase64String(back) == Convert.ToBase64String(data), "flash read back differs");

        // Failing boolean exports: false, and 0 in all four bytes of the result.
        Check(!QunoSdk.FlashWriteEx(7, data, null), "QUNOSPIFlashWriteEx region 7 succeeded");
        Check(!QunoSdk.MemMapReadEx(9, back, null), "QUNOMemMapReadEx region 9 succeeded");
        int raw = FourByteResults.QUNOSPIFlashWriteEx(7, data, (uint)data.Length, null);
        Check(raw == 0, string.Format("QUNOSPIFlashWriteEx(7) read as 4 bytes: 0x{0:x8}", raw));
        raw = FourByteResults.QUNOMemMapWriteEx(3, data, (uint)data.Length, null);
        Check(raw == 0, string.Format("QUNOMemMapWriteEx(3, 5000 bytes) read as 4 bytes: 0x{0:x8}", raw));
        raw = FourByteResults.QUNOSPIFlashRead(back, 64, null);
        Check(raw == 1, string.Format("QUNOSPIFlashRead read as 4 bytes: 0x{0:x8}", raw));

        // A load by a name outside ASCII, and the burn.
        string folder = Path.Combine(Path.GetTempPath(), "quno-dotnet-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        try
        {
            string file = Path.Combine(folder, "\u0160ifra \u20acuro.bin");
            File.Copy(args[1], file);
            int version1, version2;
            int size = QunoSdk.LoadBinFile(file, out version1, out version2);
            Check(size == 40000 && version1 == 3 && version2 == 2,
                  string.Format("load gave {0} ({1}.{2})", size, version1, version2));
            Check(QunoSdk.LoadBinFile(Path.Combine(folder, "missing.bin"), out version1, out version2)
                      == (int)QunoLoadResult.NoAttributes, "a missing file");

            var stages = new List<int>();
            int outcome = int.MinValue;
            int result = QunoSdk.BurnBinFile((stage, reported) => {
                if (stages.Count == 0 || stages[stages.Count - 1] != (int)stage) stages.Add((int)stage);
                if (stage == QunoBurnStage.Outcome) outcome = reported;
                if (stage == QunoBurnStage.Writing) GC.Collect();
            });
            Check(result == (int)QunoBurnResult.Ok, "burn result " + result);
            Check(outcome == (int)QunoBurnResult.Ok, "burn outcome " + outcome);
            Check(string.Join(",", stages) == "0,1,2,3,4,5", "burn stages " + string.Join(",", stages));
            Check(QunoSdk.Connect(-1, 15000), "no connection after the burn");
            Check(NativeMethods.QUNOSendCommand(identify, identify.Length, block, block.Length) == 0
                      && block[14] == 3 && block[15] == 2,
                  "after the burn the information block reads " + Hex(block, 16));
        }
        finally
        {
            Directory.Delete(folder, true);
        }

        Check(QunoSdk.Free() == 0, "QUNOFree");

        // The instrument, let go of, opened as one of several: every call answers a status.
        var list = new InstrumentInfo[4];
        list[0] = InstrumentInfo.Empty();
        int count;
        Check(NativeMethods.QUNOListInstruments(list, list.Length, out count) == (int)QunoStatus.Ok
                  && count == 1 && list[0].InUse == 0,
              "QUNOListInstruments listed " + count);
        IntPtr opened, second;
        Check(NativeMethods.QUNOOpenInstrument(list[0].Port, null, null, 5000, out opened)
                  == (int)QunoStatus.Ok && opened != IntPtr.Zero,
              "QUNOOpenInstrument " + list[0].Port);
        Check(NativeMethods.QUNOOpenInstrument(list[0].Port, null, null, 0, out second)
                  == (int)QunoStatus.Busy && second == IntPtr.Zero,
              "a second QUNOOpenInstrument of the open port");
        var info = InstrumentInfo.Empty();
        Check(NativeMethods.QUNOInstrumentGetInfo(opened, ref info) == (int)QunoStatus.Ok
                  && info.Port == list[0].Port && info.InUse == 1 && info.Firmware1 == 3
                  && info.Firmware2 == 2,
              string.Format("QUNOInstrumentGetInfo: {0}, firmware {1}.{2}", info.Port,
                            info.Firmware1, info.Firmware2));
        Check(NativeMethods.QUNOInstrumentReadValue(opened, out s1, out s2, out s3, out s4, out s5,
                                                    out value) == (int)QunoStatus.Ok
                  && s1 == 3 && Math.Abs(value - 12.34) < 1e-9,
              "QUNOInstrumentReadValue read " + value);
        Check(NativeMethods.QUNOInstrumentSPIFlashReadEx(opened, 1, back, 64, null, IntPtr.Zero)
                  == (int)QunoStatus.Ok,
              "QUNOInstrumentSPIFlashReadEx region 1");
        Check(NativeMethods.QUNOInstrumentSPIFlashReadEx(opened, 9, back, 64, null, IntPtr.Zero)
                  == (int)QunoStatus.InvalidArgument,
              "QUNOInstrumentSPIFlashReadEx region 9");
        Check(NativeMethods.QUNOCloseInstrument(opened) == (int)QunoStatus.Ok, "QUNOCloseInstrument");
        Check(NativeMethods.QUNOCloseInstrument(IntPtr.Zero) == (int)QunoStatus.InvalidArgument,
              "QUNOCloseInstrument of null");
        Check(reports >= 1, "connection reports: " + reports);
        if (failures == 0) Console.WriteLine("SimulatorCheck: every check passed");
        return failures == 0 ? 0 : 1;
    }
}
