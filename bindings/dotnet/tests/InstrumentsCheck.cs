// Drives the per-instrument exports through the declarations in QunoSdk.cs against three
// simulated instruments (run under quno-sim --count 3, which attaches QSIM0001..QSIM0003 at
// locations 1-1..1-3): lists them, opens them by serial number and by COM number, reads,
// writes and reads back, loads, plans and burns one, watches one, and closes them, checking
// the status of every call and what each record and delegate carries across.
// Usage: mono InstrumentsCheck.exe IMAGE: a firmware image of 40000 bytes with the version
// bytes 3 and 2 (make-test-image makes one). Exit status 0 when every check passed.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;
using Quno;

static class InstrumentsCheck
{
    const int Attached = 3;
    const uint OpenWaitMs = 5000;
    // Safety bounds only: the reports come within a second or so.
    const int WatchWaitMs = 15000;
    // What a progress and a burn report must hand back as the caller's pointer.
    static readonly IntPtr User = new IntPtr(0x5A17);

    static int failures;
    // Reachable while the watch may call it: until the instrument is closed.
    static InstrumentConnectionReport watchReport;

    static void Check(bool condition, string what)
    {
        if (condition) return;
        failures++;
        Console.Error.WriteLine("FAILED: " + what);
    }

    static string StatusText(int status)
    {
        return Marshal.PtrToStringAnsi(NativeMethods.QUNOStatusText(status));
    }

    static void Status(int status, QunoStatus expected, string what)
    {
        Check(status == (int)expected,
              string.Format("{0}: status {1} ({2}), expected {3}", what, status, StatusText(status),
                            expected));
    }

    static InstrumentInfo[] List(int room, out int count)
    {
        var entries = new InstrumentInfo[room];
        for (int i = 0; i < room; i++) entries[i] = InstrumentInfo.Empty();
        Status(NativeMethods.QUNOListInstruments(entries, room, out count), QunoStatus.Ok,
               "QUNOListInstruments with room for " + room);
        return entries;
    }

    static IntPtr Open(string serial)
    {
        IntPtr instrument;
        Status(NativeMethods.QUNOOpenInstrument(null, serial, null, OpenWaitMs, out instrument),
               QunoStatus.Ok, "QUNOOpenInstrument " + serial);
        Check(instrument != IntPtr.Zero, "QUNOOpenInstrument " + serial + " gave no instrument");
        return instrument;
    }

    static byte[] InfoBlock(IntPtr instrument, string what)
    {
        var block = new byte[64];
        Status(NativeMethods.QUNOInstrumentGetInfoBlock(instrument, block), QunoStatus.Ok,
               "QUNOInstrumentGetInfoBlock of " + what);
        return block;
    }

    static string Hex(byte[] bytes, int count)
    {
        return BitConverter.ToString(bytes, 0, count).Replace('-', ' ');
    }

    static bool Same(byte[] one, byte[] two)
    {
        return Convert.ToBase64String(one) == Convert.ToBase64String(two);
    }

    static void CheckListing()
    {
        int count;
        Status(NativeMethods.QUNOListInstruments(null, 0, out count), QunoStatus.Ok,
               "QUNOListInstruments counting only");
        Check(count == Attached, "counted " + count + " instruments");

        // Room for fewer than are attached: those fit, and the count tells how many there are.
        InstrumentInfo[] some = List(2, out count);
        Check(count == Attached && some[1].Serial == "QSIM0002",
              string.Format("room for 2: count {0}, second {1}", count, some[1].Serial));

        InstrumentInfo[] all = List(Attached + 1, out count);
        for (int i = 0; i < Attached; i++)
        {
            InstrumentInfo entry = all[i];
            string serial = "QSIM000" + (i + 1), location = "1-" + (i + 1);
            Check(entry.Serial == serial && entry.Location == location
                      && entry.Port == "/dev/ttyACM" + entry.Com && entry.InUse == 0
                      && entry.VendorId == 0x04D8 && entry.ProductId == 0x000A
                      && entry.Size == (uint)Marshal.SizeOf(typeof(InstrumentInfo)),
                  string.Format("entry {0}: {1} at {2}, {3}, COM {4}, in use {5}, {6:x4}:{7:x4}", i,
                                entry.Serial, entry.Location, entry.Port, entry.Com, entry.InUse,
                                entry.VendorId, entry.ProductId));
        }
        Check(all[Attached].Serial == null || all[Attached].Serial.Length == 0,
              "the entry past the attached ones was filled");

        var small = new[] { InstrumentInfo.Empty() };
        small[0].Size = 4;
        Status(NativeMethods.QUNOListInstruments(small, 1, out count), QunoStatus.InvalidArgument,
               "QUNOListInstruments into a record of 4 bytes");
        Status(NativeMethods.QUNOListInstruments(null, -1, out count), QunoStatus.InvalidArgument,
               "QUNOListInstruments with room for -1");
    }

    static void CheckIdentity(IntPtr instrument, string serial, int firmware1, int firmware2)
    {
        var info = InstrumentInfo.Empty();
        Status(NativeMethods.QUNOInstrumentGetInfo(instrument, ref info), QunoStatus.Ok,
               "QUNOInstrumentGetInfo of " + serial);
        Check(info.Serial == serial && info.InUse == 1 && info.Firmware1 == firmware1
                  && info.Firmware2 == firmware2 && info.Signature == "ZKQ",
              string.Format("QUNOInstrumentGetInfo of {0}: {1}, in use {2}, firmware {3}.{4} {5}",
                            serial, info.Serial, info.InUse, info.Firmware1, info.Firmware2,
                            info.Signature));
        byte[] block = InfoBlock(instrument, serial);
        Check(block[5] == 'Z' && block[6] == 'K' && block[7] == 'Q' && block[14] == firmware1
                  && block[15] == firmware2,
              serial + "'s information block " + Hex(block, 16));
        int state;
        Status(NativeMethods.QUNOInstrumentGetState(instrument, out state), QunoStatus.Ok,
               "QUNOInstrumentGetState of " + serial);
        Check(state == 0, serial + "'s state " + state + ", not open");
    }

    static void CheckExchanges(IntPtr instrument, IntPtr other)
    {
        int s1, s2, s3, s4, s5;
        double value;
        Status(NativeMethods.QUNOInstrumentReadValue(instrument, out s1, out s2, out s3, out s4,
                                                     out s5, out value),
               QunoStatus.Ok, "QUNOInstrumentReadValue");
        Check(s1 == 3 && s2 == 1 && s3 == 0 && s4 == 0 && s5 == 0 && Math.Abs(value - 12.34) < 1e-9,
              string.Format("readout {0} {1} {2} {3} {4} {5}", s1, s2, s3, s4, s5, value));
        Status(NativeMethods.QUNOInstrumentUpdateSetting(instrument, 1, 0, 2, 0), QunoStatus.Ok,
               "QUNOInstrumentUpdateSetting");
        Status(NativeMethods.QUNOInstrumentUpdateSettingEx(instrument, 1, 0, 2, 0, 7, 1),
               QunoStatus.Ok, "QUNOInstrumentUpdateSettingEx");

        // The identify request, answered with the block the instrument identified with.
        byte[] identify = { 0x12, 0x55, 0xAA, 0x00, 0x00 };
        var reply = new byte[64];
        Status(NativeMethods.QUNOInstrumentSendCommand(instrument, identify, identify.Length, reply,
                                                       reply.Length),
               QunoStatus.Ok, "QUNOInstrumentSendCommand identify");
        Check(Same(reply, InfoBlock(instrument, "the first")),
              "identify answered " + Hex(reply, 16));
        var longer = new byte[70];
        int length = longer.Length;
        Status(NativeMethods.QUNOInstrumentSendCommandEx(instrument, identify, identify.Length,
                                                         longer, ref length),
               QunoStatus.Io, "QUNOInstrumentSendCommandEx asking 70 bytes");
        Check(length == 64, "a short reply's length " + length);

        // A flash round trip through region 3 with progress, which the other instrument's
        // flash does not see.
        var data = new byte[5000];
        new Random(3).NextBytes(data);
        var progress = new List<uint[]>();
        bool userKept = true;
        InstrumentProgressReport report = (user, done, total) => {
            userKept &= user == User;
            progress.Add(new[] { done, total });
        };
        Status(NativeMethods.QUNOInstrumentSPIFlashWriteEx(instrument, 3, data, (uint)data.Length,
                                                           report, User),
               QunoStatus.Ok, "QUNOInstrumentSPIFlashWriteEx region 3");
        GC.KeepAlive(report);
        uint[] last = progress.Count > 0 ? progress[progress.Count - 1] : new uint[] { 1, 0 };
        Check(progress.Count > 3 && last[0] == last[1] && userKept,
              string.Format("write progress: {0} reports, last {1}/{2}, user pointer kept: {3}",
                            progress.Count, last[0], last[1], userKept));
        var back = new byte[data.Length];
        Status(NativeMethods.QUNOInstrumentSPIFlashReadEx(instrument, 3, back, (uint)back.Length,
                                                          null, IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentSPIFlashReadEx region 3");
        Check(Same(back, data), "flash region 3 read back differs");
        Status(NativeMethods.QUNOInstrumentSPIFlashReadEx(other, 3, back, (uint)back.Length, null,
                                                          IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentSPIFlashReadEx region 3 of the other");
        Check(!Same(back, data),
              "the other instrument's flash holds what was written to the first");
        var head = new byte[64];
        Status(NativeMethods.QUNOInstrumentSPIFlashWrite(instrument, data, 64, null, IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentSPIFlashWrite from address 0");
        Status(NativeMethods.QUNOInstrumentSPIFlashRead(instrument, head, 64, null, IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentSPIFlashRead from address 0");
        Check(Same(head, Slice(data, 64)), "the flash from address 0 reads " + Hex(head, 8));

        byte[] word = { 1, 2, 3, 4 };
        var got = new byte[4];
        Status(NativeMethods.QUNOInstrumentMemMapWriteEx(instrument, 2, word, 4, null, IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentMemMapWriteEx region 2");
        Status(NativeMethods.QUNOInstrumentMemMapReadEx(instrument, 2, got, 4, null, IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentMemMapReadEx region 2");
        Check(Same(got, word), "memory map region 2 reads " + Hex(got, 4));
        Status(NativeMethods.QUNOInstrumentMemMapReadEx(instrument, 9, got, 4, null, IntPtr.Zero),
               QunoStatus.InvalidArgument, "QUNOInstrumentMemMapReadEx region 9");

        Status(NativeMethods.QUNOInstrumentStartLCMCalibration(instrument), QunoStatus.Ok,
               "QUNOInstrumentStartLCMCalibration");
        Status(NativeMethods.QUNOInstrumentStopLCMCalibration(instrument, null, IntPtr.Zero),
               QunoStatus.Ok, "QUNOInstrumentStopLCMCalibration");
    }

    static byte[] Slice(byte[] data, int count)
    {
        var part = new byte[count];
        Array.Copy(data, part, count);
        return part;
    }

    // Loads the image into one instrument, which alone then has a plan, and burns it there.
    static void CheckBurn(IntPtr instrument, IntPtr other, string image)
    {
        var plan = BurnPlan.Empty();
        Status(NativeMethods.QUNOInstrumentGetBurnPlan(instrument, ref plan),
               (QunoStatus)QunoBurnResult.NoImage, "QUNOInstrumentGetBurnPlan before a load");
        int version1, version2;
        Status(NativeMethods.QUNOInstrumentLoadBinFile(instrument, image, out version1,
                                                       out version2),
               QunoStatus.Ok, "QUNOInstrumentLoadBinFile");
        Check(version1 == 3 && version2 == 2, string.Format("loaded version {0}.{1}", version1,
                                                            version2));
        int missing = NativeMethods.QUNOInstrumentLoadBinFile(instrument, image + ".missing",
                                                               out version1, out version2);
        Check(missing == (int)QunoLoadResult.NoAttributes,
              "a missing image loaded with " + missing + ": "
                  + Marshal.PtrToStringAnsi(NativeMethods.QUNOLoadResultText(missing)));
        Status(NativeMethods.QUNOInstrumentLoadBinFile(instrument, image, out version1,
                                                       out version2),
               QunoStatus.Ok, "QUNOInstrumentLoadBinFile again");

        // 40000 bytes on firmware 3.1: the upper part goes into flash region 3.
        Status(NativeMethods.QUNOInstrumentGetBurnPlan(instrument, ref plan), QunoStatus.Ok,
               "QUNOInstrumentGetBurnPlan");
        Check(plan.Procedure == 1 && plan.BootLoaderBlocks == 1024 && plan.Blocks > 1024
                  && plan.FlashAddress == 0x18000 && plan.FlashBytes == 40000 - 0x8000
                  && plan.FlashErased >= plan.FlashBytes && plan.Version1 == 3
                  && plan.Version2 == 2,
              string.Format("plan: procedure {0}, {1} blocks ({2} to the boot loader), "
                                + "{3} bytes at 0x{4:x} ({5} erased), version {6}.{7}",
                            plan.Procedure, plan.Blocks, plan.BootLoaderBlocks, plan.FlashBytes,
                            plan.FlashAddress, plan.FlashErased, plan.Version1, plan.Version2));
        var otherPlan = BurnPlan.Empty();
        Status(NativeMethods.QUNOInstrumentGetBurnPlan(other, ref otherPlan),
               (QunoStatus)QunoBurnResult.NoImage, "the other instrument's plan");

        var stages = new List<int>();
        int outcome = int.MinValue;
        bool userKept = true;
        InstrumentBurnReport report = (user, stage, value) => {
            userKept &= user == User;
            if (stages.Count == 0 || stages[stages.Count - 1] != stage) stages.Add(stage);
            if (stage == (int)QunoBurnStage.Outcome) outcome = value;
            if (stage == (int)QunoBurnStage.Writing) GC.Collect();
        };
        Status(NativeMethods.QUNOInstrumentBurnBinFile(instrument, report, User), QunoStatus.Ok,
               "QUNOInstrumentBurnBinFile");
        GC.KeepAlive(report);
        Check(outcome == (int)QunoBurnResult.Ok && userKept,
              "burn outcome " + outcome + ", user pointer kept: " + userKept);
        Check(string.Join(",", stages) == "0,1,2,3,4,5", "burn stages " + string.Join(",", stages));
    }

    static void CheckWatch(IntPtr instrument)
    {
        var connected = new ManualResetEvent(false);
        IntPtr reported = IntPtr.Zero;
        bool userKept = true;
        watchReport = (user, which, isConnected) => {
            userKept &= user == User;
            reported = which;
            if (isConnected != 0) connected.Set();
        };
        Status(NativeMethods.QUNOInstrumentWatch(instrument, watchReport, User), QunoStatus.Ok,
               "QUNOInstrumentWatch");
        GC.Collect();
        GC.WaitForPendingFinalizers();
        // The watch first reconnects the instrument, and reports it.
        Check(connected.WaitOne(WatchWaitMs), "no connection report within the wait");
        Check(reported == instrument && userKept, "the report named another instrument or pointer");
        Status(NativeMethods.QUNOInstrumentStopWatch(instrument), QunoStatus.Ok,
               "QUNOInstrumentStopWatch");
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: InstrumentsCheck.exe IMAGE");
            return 2;
        }
        CheckListing();

        IntPtr first = Open("QSIM0001"), second = Open("QSIM0002");
        IntPtr again;
        Status(NativeMethods.QUNOOpenInstrument(null, "QSIM0001", null, 0, out again),
               QunoStatus.Busy, "a second QUNOOpenInstrument of QSIM0001");
        Check(again == IntPtr.Zero, "a refused open gave an instrument");
        Status(NativeMethods.QUNOOpenInstrument(null, "QSIM0009", null, 0, out again),
               QunoStatus.NotFound, "QUNOOpenInstrument of QSIM0009");
        int count;
        InstrumentInfo[] listed = List(Attached, out count);
        IntPtr third;
        Status(NativeMethods.QUNOOpenInstrumentByCom(listed[2].Com, OpenWaitMs, out third),
               QunoStatus.Ok, "QUNOOpenInstrumentByCom " + listed[2].Com);
        Status(NativeMethods.QUNOOpenInstrumentByCom(-1, 0, out again), QunoStatus.InvalidArgument,
               "QUNOOpenInstrumentByCom -1");
        listed = List(Attached, out count);
        Check(listed[0].InUse == 1 && listed[1].InUse == 1 && listed[2].InUse == 1,
              string.Format("in use once open: {0} {1} {2}", listed[0].InUse, listed[1].InUse,
                            listed[2].InUse));

        CheckIdentity(first, "QSIM0001", 3, 1);
        CheckIdentity(third, "QSIM0003", 3, 1);
        CheckExchanges(first, second);
        CheckBurn(second, first, args[0]);
        CheckIdentity(second, "QSIM0002", 3, 2);
        CheckIdentity(first, "QSIM0001", 3, 1);
        CheckWatch(third);

        // The default instrument is a handle too, never closed; without QUNOInit it is closed.
        IntPtr standard = NativeMethods.QUNODefaultInstrument();
        int state;
        Status(NativeMethods.QUNOInstrumentGetState(standard, out state), QunoStatus.Ok,
               "QUNOInstrumentGetState of the default instrument");
        Check(standard != IntPtr.Zero && state == 4, "the default instrument's state " + state);
        Status(NativeMethods.QUNOCloseInstrument(standard), QunoStatus.InvalidArgument,
               "QUNOCloseInstrument of the default instrument");
        Status(NativeMethods.QUNOCancelOpen(), QunoStatus.Ok, "QUNOCancelOpen");

        foreach (IntPtr instrument in new[] { first, second, third })
            Status(NativeMethods.QUNOCloseInstrument(instrument), QunoStatus.Ok,
                   "QUNOCloseInstrument");
        GC.KeepAlive(watchReport);
        Status(NativeMethods.QUNOCloseInstrument(IntPtr.Zero), QunoStatus.InvalidArgument,
               "QUNOCloseInstrument of null");
        listed = List(Attached, out count);
        Check(listed[0].InUse == 0 && listed[1].InUse == 0 && listed[2].InUse == 0,
              "in use after the close");
        Check(StatusText(12345) == "unknown status", "the text of an unknown status");

        if (failures == 0) Console.WriteLine("InstrumentsCheck: every check passed");
        return failures == 0 ? 0 : 1;
    }
}
