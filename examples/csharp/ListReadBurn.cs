// ListReadBurn: lists the attached QUNO instruments, opens two of them by serial number, reads
// a measurement from each, and burns a firmware image into the first.
//
//   mono ListReadBurn.exe IMAGE [SERIAL-A SERIAL-B]
//
// Without serial numbers it takes the first two instruments listed that have one. Exits 0
// when everything went through, 1 (with the library's words for the status) when a call
// failed, 2 for a wrong command line.
//
// Built from this file and the SDK's QunoSdk.cs, e.g. with Mono:
//   mcs -out:ListReadBurn.exe QunoSdk.cs ListReadBurn.cs
// The library (libquno_sdk.so, QUNO_SDK.dll) must be where the system loader finds it.
using System;
using System.Runtime.InteropServices;
using Quno;

static class ListReadBurn
{
    // How long an open waits for its instrument to be attached (it may be enumerating still).
    const uint OpenWaitMs = 5000;
    // Instruments listed at most; the library tells how many there are when more are attached.
    const int MaxListed = 16;

    // A call that did not go through, with the library's words for its status.
    sealed class QunoFailure : Exception
    {
        public QunoFailure(string what, int status, string text)
            : base(string.Format("{0} failed: {1} (status {2})", what, text, status)) { }
    }

    // The library's text is static and its own: read it, never free it.
    static string StatusText(int status)
    {
        return Marshal.PtrToStringAnsi(NativeMethods.QUNOStatusText(status));
    }

    static void Check(int status, string what)
    {
        if (status != (int)QunoStatus.Ok) throw new QunoFailure(what, status, StatusText(status));
    }

    static InstrumentInfo[] List()
    {
        // Each entry is a record that can grow: its Size tells the library which version of
        // it this program was built with.
        var entries = new InstrumentInfo[MaxListed];
        for (int i = 0; i < entries.Length; i++) entries[i] = InstrumentInfo.Empty();
        int count;
        Check(NativeMethods.QUNOListInstruments(entries, entries.Length, out count),
              "listing the instruments");
        Array.Resize(ref entries, Math.Min(count, entries.Length));

        Console.WriteLine("{0} instrument(s) attached", count);
        foreach (InstrumentInfo entry in entries)
        {
            Console.WriteLine("  serial {0,-12} port {1,-16} location {2}{3}",
                              entry.Serial.Length > 0 ? entry.Serial : "-", entry.Port,
                              entry.Location.Length > 0 ? entry.Location : "-",
                              entry.InUse != 0 ? " (in use)" : "");
        }
        return entries;
    }

    static IntPtr Open(string serial)
    {
        // Port and location left open: the serial number alone selects.
        IntPtr instrument;
        Check(NativeMethods.QUNOOpenInstrument(null, serial, null, OpenWaitMs, out instrument),
              "opening " + serial);
        Console.WriteLine("opened {0}", serial);
        return instrument;
    }

    static void Read(IntPtr instrument, string serial)
    {
        int mode, status2, status3, status4, status5;
        double value;
        Check(NativeMethods.QUNOInstrumentReadValue(instrument, out mode, out status2, out status3,
                                                    out status4, out status5, out value),
              "reading " + serial);
        // The mode (status byte 1) sets the value's scale.
        Console.WriteLine("{0}: value {1:F3} (mode {2})", serial, value, mode);
    }

    static void LoadAndBurn(IntPtr instrument, string serial, string image)
    {
        // The image is held for this instrument alone, and its size rules follow this
        // instrument's firmware. A load's own failures share their numbers with the burn's
        // outcomes, so they have words of their own.
        int version1, version2;
        int loaded = NativeMethods.QUNOInstrumentLoadBinFile(instrument, image, out version1,
                                                             out version2);
        if (loaded != (int)QunoStatus.Ok)
        {
            string text = loaded <= (int)QunoStatus.NoDevice
                ? StatusText(loaded)
                : Marshal.PtrToStringAnsi(NativeMethods.QUNOLoadResultText(loaded));
            throw new QunoFailure("loading " + image, loaded, text);
        }
        Console.WriteLine("loaded {0}: firmware {1}.{2}", image, version1, version2);

        // A burn reports many times a stage: one line as each stage begins is enough here.
        // The report runs on the burning thread while the burn holds the instrument, so it
        // must not call the library on that instrument; the outcome, reported last, is also
        // what the burn returns.
        int lastStage = -1;
        InstrumentBurnReport report = (user, stage, value) => {
            if (stage == (int)QunoBurnStage.Outcome || stage == lastStage) return;
            lastStage = stage;
            string name = ((QunoBurnStage)stage).ToString().ToLowerInvariant();
            Console.WriteLine("  {0} ({1}%)", name, value);
        };
        // Tens of seconds: the instrument programs and reads back each block, then restarts.
        Console.WriteLine("burning {0}", serial);
        int outcome = NativeMethods.QUNOInstrumentBurnBinFile(instrument, report, IntPtr.Zero);
        // The delegate must live until the library can no longer call it.
        GC.KeepAlive(report);
        Check(outcome, "burning " + serial);

        // After success the instrument is open again, and has identified with its new firmware.
        var info = InstrumentInfo.Empty();
        Check(NativeMethods.QUNOInstrumentGetInfo(instrument, ref info), "asking " + serial);
        Console.WriteLine("burn of {0}: {1}, firmware now {2}.{3}", serial,
                          StatusText(outcome), info.Firmware1, info.Firmware2);
    }

    static int Main(string[] args)
    {
        if (args.Length != 1 && args.Length != 3)
        {
            Console.Error.WriteLine("usage: ListReadBurn.exe IMAGE [SERIAL-A SERIAL-B]");
            return 2;
        }
        IntPtr first = IntPtr.Zero, second = IntPtr.Zero;
        try
        {
            InstrumentInfo[] attached = List();
            string serialA, serialB;
            if (args.Length == 3)
            {
                serialA = args[1];
                serialB = args[2];
            }
            else
            {
                InstrumentInfo[] named = Array.FindAll(attached, entry => entry.Serial.Length > 0);
                string[] serials = Array.ConvertAll(named, entry => entry.Serial);
                if (serials.Length < 2)
                {
                    Console.Error.WriteLine("two instruments with a serial number are needed");
                    return 1;
                }
                serialA = serials[0];
                serialB = serials[1];
            }

            first = Open(serialA);
            second = Open(serialB);
            Read(first, serialA);
            Read(second, serialB);
            LoadAndBurn(first, serialA, args[0]);
            return 0;
        }
        catch (QunoFailure failure)
        {
            Console.Error.WriteLine(failure.Message);
            return 1;
        }
        finally
        {
            // Also after a failed burn, whose end may have closed the port: the close releases
            // the handle all the same.
            if (first != IntPtr.Zero) NativeMethods.QUNOCloseInstrument(first);
            if (second != IntPtr.Zero) NativeMethods.QUNOCloseInstrument(second);
        }
    }
}
