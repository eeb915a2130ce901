// P/Invoke declarations of the QUNO SDK for .NET and Mono hosts: QUNO_SDK.dll on Windows
// (x86 and x64), libquno_sdk.so on Linux. Add this file to the host's project.
//
// Every export is cdecl; BurnCallback is stdcall. The open instrument's delegates
// (InstrumentProgressReport, InstrumentBurnReport, InstrumentConnectionReport) are cdecl and
// take the caller's pointer first: a BurnCallback cannot stand in for an InstrumentBurnReport. The boolean exports return a one-byte
// boolean (marshalled as I1; the library also sets the rest of the return register to 0, so a
// 4-byte reading gives the same answer). Strings in QUNOLoadBinFile are in the ANSI code page
// on Windows and bytes on Linux; on Windows, QUNOLoadBinFileW takes any file name.
//
// Delegates handed to the library must stay reachable while the library may call them: a
// ConnectionCallback until QUNOFree, a ProgressCallback or BurnCallback until its export
// returns. QunoSdk keeps them so; whoever calls NativeMethods directly keeps them alike.
using System;
using System.Runtime.InteropServices;

namespace Quno
{
    /// <summary>Reports the connection state: 1 when connected, 0 when lost (cdecl).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ConnectionCallback(int connected);

    /// <summary>Progress of a flash or memory-map transfer, in bytes (cdecl).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ProgressCallback(uint done, uint total);

    /// <summary>A firmware burn's (stage, value) reports (stdcall).</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void BurnCallback(int stage, int value);

    /// <summary>Progress of a transfer on an open instrument, with the caller's pointer (cdecl).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void InstrumentProgressReport(IntPtr user, uint done, uint total);

    /// <summary>A burn's (stage, value) reports on an open instrument, with the caller's pointer
    /// (cdecl).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void InstrumentBurnReport(IntPtr user, int stage, int value);

    /// <summary>Connection reports of a watched open instrument, with the caller's pointer and
    /// the instrument (cdecl).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void InstrumentConnectionReport(IntPtr user, IntPtr instrument, int connected);

    /// <summary>An attached instrument's identity (QUNOInstrumentInfo), a record that can grow:
    /// make it with Empty(), which sets its Size, before the library fills it.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct InstrumentInfo
    {
        public uint Size;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 512)] public string Port;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string Serial;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string Location;
        public int Com;
        public int InUse;
        public ushort VendorId;
        public ushort ProductId;
        public int Firmware1;
        public int Firmware2;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 4)] public string Signature;

        /// <summary>An empty record with its Size set.</summary>
        public static InstrumentInfo Empty()
        {
            return new InstrumentInfo { Size = (uint)Marshal.SizeOf(typeof(InstrumentInfo)) };
        }
    }

    /// <summary>Results of the settings, raw command and readout exports.</summary>
    public enum QunoResult
    {
        Ok = 0,
        NoPort = 1,
        Short = 2,
    }

    /// <summary>Failure codes of QUNOLoadBinFile (a successful load returns the size).</summary>
    public enum QunoLoadResult
    {
        OpenFailed = -1,
        NoAttributes = -2,
        SizeOutOfBounds = -3,
        NoMemory = -4,
        ShortRead = -5,
        IdentityMismatch = -6,
        NullArgument = -7,
        BurnRunning = -8,
    }

    /// <summary>The stages a burn reports.</summary>
    public enum QunoBurnStage
    {
        Preparing = 0,
        Writing = 1,
        Verifying = 2,
        Verified = 3,
        Restarted = 4,
        Outcome = 5,
    }

    /// <summary>The outcome of a burn: the value of its Outcome report and its result.</summary>
    public enum QunoBurnResult
    {
        Ok = 0,
        NoImage = -1,
        IdentifyFailed = -2,
        NoInstrument = -3,
        StartFailed = -4,
        WriteNotSent = -5,
        WriteNotAnswered = -6,
        ReadBackNotSent = -7,
        ReadBackNotAnswered = -8,
        Mismatch = -9,
        RestartNotSent = -10,
        NotBack = -11,
        InfoNotSent = -12,
        InfoNotAnswered = -13,
        HeldAfterRestart = -14,
    }

    /// <summary>The status of the per-instrument calls besides the burn's outcomes
    /// (QUNOStatusCode); QUNOStatusText says each in words.</summary>
    public enum QunoStatus
    {
        Ok = 0,
        NoDevice = -100,
        Busy = -101,
        Access = -102,
        NotFound = -103,
        Timeout = -104,
        Io = -105,
        Verify = -106,
        Rejected = -107,
        InvalidArgument = -108,
        Cancelled = -109,
    }

    /// <summary>What a burn of the loaded image does (QUNOBurnPlan): make it with Empty(),
    /// which sets its Size.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct BurnPlan
    {
        public uint Size;
        public int Procedure; // 0 boot loader, 1 large image
        public uint Blocks;
        public uint BootLoaderBlocks;
        public uint UnburnedTail;
        public uint FlashAddress;
        public uint FlashBytes;
        public uint FlashErased;
        public int Version1;
        public int Version2;

        /// <summary>An empty record with its Size set.</summary>
        public static BurnPlan Empty()
        {
            return new BurnPlan { Size = (uint)Marshal.SizeOf(typeof(BurnPlan)) };
        }
    }

    /// <summary>The exports as the library has them.</summary>
    public static class NativeMethods
    {
        // QUNO_SDK.dll on Windows (file names there ignore case), libquno_sdk.so on Linux.
        public const string Library = "quno_sdk";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInit(ConnectionCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOConnect(int comNumber, uint milliseconds);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOFree();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOUpdateSetting(int value1, int value2, int value3, int value4);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOUpdateSettingEx(int value1, int value2, int value3, int value4,
                                                     int value5, int value6);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOSendCommand(byte[] command, int commandLength,
                                                 [Out] byte[] reply, int replyLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOSendCommandEx(byte[] command, int commandLength,
                                                   [Out] byte[] reply, ref int replyLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOReadValue(out int status1, out int status2, out int status3,
                                               out int status4, out int status5, out double value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOGetVersion();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int QUNOLoadBinFile(string fileName, out int version1, out int version2);

        /// <summary>Windows only (export 20).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Unicode)]
        public static extern int QUNOLoadBinFileW(string fileName, out int version1, out int version2);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOBurnBinFile(BurnCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOSPIFlashRead([Out] byte[] buffer, uint count,
                                                   ProgressCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOSPIFlashReadEx(int region, [Out] byte[] buffer, uint count,
                                                     ProgressCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOSPIFlashWrite(byte[] data, uint count, ProgressCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOSPIFlashWriteEx(int region, byte[] data, uint count,
                                                      ProgressCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOMemMapReadEx(int region, [Out] byte[] buffer, uint count,
                                                   ProgressCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOMemMapWriteEx(int region, byte[] data, uint count,
                                                    ProgressCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOStartLCMCalibration();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool QUNOStopLCMCalibration(ProgressCallback callback);

        // ---- Several instruments (exports 21 on); an open instrument is an IntPtr ----

        /// <summary>A static sentence for a status (Marshal.PtrToStringAnsi reads it; the
        /// library keeps it: never free it).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QUNOStatusText(int status);

        /// <summary>The same for a load's result (a QUNOLoadResult, or a size loaded).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QUNOLoadResultText(int result);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOListInstruments([In, Out] InstrumentInfo[] list, int capacity,
                                                     out int count);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int QUNOOpenInstrument(string port, string serial, string location,
                                                    uint milliseconds, out IntPtr instrument);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOCloseInstrument(IntPtr instrument);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentGetInfo(IntPtr instrument, ref InstrumentInfo info);

        /// <summary>The default instrument's handle (never null, never to be closed).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr QUNODefaultInstrument();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentGetState(IntPtr instrument, out int state);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentGetInfoBlock(IntPtr instrument,
                                                            [Out] byte[] block);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentGetBurnPlan(IntPtr instrument, ref BurnPlan plan);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOOpenInstrumentByCom(int com, uint milliseconds,
                                                         out IntPtr instrument);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOCancelOpen();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentUpdateSetting(IntPtr instrument, int value1,
                                                             int value2, int value3, int value4);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentUpdateSettingEx(IntPtr instrument, int value1,
                                                               int value2, int value3, int value4,
                                                               int value5, int value6);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentSendCommand(IntPtr instrument, byte[] command,
                                                           int commandLength, [Out] byte[] reply,
                                                           int replyLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentSendCommandEx(IntPtr instrument, byte[] command,
                                                             int commandLength, [Out] byte[] reply,
                                                             ref int replyLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentReadValue(IntPtr instrument, out int status1,
                                                         out int status2, out int status3,
                                                         out int status4, out int status5,
                                                         out double value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentSPIFlashRead(IntPtr instrument, [Out] byte[] buffer,
                                                             uint count,
                                                             InstrumentProgressReport report,
                                                             IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentSPIFlashReadEx(IntPtr instrument, int region,
                                                               [Out] byte[] buffer, uint count,
                                                               InstrumentProgressReport report,
                                                               IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentMemMapReadEx(IntPtr instrument, int region,
                                                             [Out] byte[] buffer, uint count,
                                                             InstrumentProgressReport report,
                                                             IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentSPIFlashWrite(IntPtr instrument, byte[] data,
                                                              uint count,
                                                              InstrumentProgressReport report,
                                                              IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentSPIFlashWriteEx(IntPtr instrument, int region,
                                                                byte[] data, uint count,
                                                                InstrumentProgressReport report,
                                                                IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentMemMapWriteEx(IntPtr instrument, int region,
                                                              byte[] data, uint count,
                                                              InstrumentProgressReport report,
                                                              IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentStartLCMCalibration(IntPtr instrument);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentStopLCMCalibration(IntPtr instrument,
                                                                   InstrumentProgressReport report,
                                                                   IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        public static extern int QUNOInstrumentLoadBinFile(IntPtr instrument, string fileName,
                                                           out int version1, out int version2);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentWatch(IntPtr instrument,
                                                      InstrumentConnectionReport report,
                                                      IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentStopWatch(IntPtr instrument);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int QUNOInstrumentBurnBinFile(IntPtr instrument,
                                                           InstrumentBurnReport report, IntPtr user);
    }

    /// <summary>The exports with the delegates kept alive for as long as the library may call
    /// them, and the file name passed the way the system takes any name.</summary>
    public static class QunoSdk
    {
        // Reachable until Free: the library calls it on its own thread until then.
        private static ConnectionCallback connectionCallback;
        private static readonly object connectionLock = new object();

        /// <summary>QUNOInit: starts watching, reporting connection changes to
        /// <paramref name="onChange"/> (true: connected) on a thread of the library.</summary>
        public static int Init(Action<bool> onChange)
        {
            ConnectionCallback callback = null;
            if (onChange != null) callback = connected => onChange(connected != 0);
            lock (connectionLock)
            {
                // The previous delegate stays reachable until the library has the new one.
                ConnectionCallback previous = connectionCallback;
                connectionCallback = callback;
                int result = NativeMethods.QUNOInit(callback);
                GC.KeepAlive(previous);
                return result;
            }
        }

        public static bool Connect(int comNumber, uint milliseconds)
        {
            return NativeMethods.QUNOConnect(comNumber, milliseconds);
        }

        /// <summary>QUNOFree; the connection callback may be collected afterwards.</summary>
        public static int Free()
        {
            lock (connectionLock)
            {
                int result = NativeMethods.QUNOFree();
                connectionCallback = null;
                return result;
            }
        }

        public static int Version { get { return NativeMethods.QUNOGetVersion(); } }

        /// <summary>QUNOLoadBinFileW on Windows (any name, long paths too), QUNOLoadBinFile
        /// elsewhere (the name as UTF-8 bytes).</summary>
        public static int LoadBinFile(string fileName, out int version1, out int version2)
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                return NativeMethods.QUNOLoadBinFileW(fileName, out version1, out version2);
            return NativeMethods.QUNOLoadBinFile(fileName, out version1, out version2);
        }

        /// <summary>QUNOBurnBinFile; <paramref name="onReport"/> receives each (stage, value)
        /// on the calling thread. Returns the burn's result.</summary>
        public static int BurnBinFile(Action<QunoBurnStage, int> onReport)
        {
            BurnCallback callback = null;
            if (onReport != null) callback = (stage, value) => onReport((QunoBurnStage)stage, value);
            int result = NativeMethods.QUNOBurnBinFile(callback);
            GC.KeepAlive(callback);
            return result;
        }

        public static bool FlashReadEx(int region, byte[] buffer, Action<uint, uint> onProgress)
        {
            ProgressCallback callback = Progress(onProgress);
            bool ok = NativeMethods.QUNOSPIFlashReadEx(region, buffer, (uint)buffer.Length, callback);
            GC.KeepAlive(callback);
            return ok;
        }

        public static bool FlashWriteEx(int region, byte[] data, Action<uint, uint> onProgress)
        {
            ProgressCallback callback = Progress(onProgress);
            bool ok = NativeMethods.QUNOSPIFlashWriteEx(region, data, (uint)data.Length, callback);
            GC.KeepAlive(callback);
            return ok;
        }

        public static bool MemMapReadEx(int region, byte[] buffer, Action<uint, uint> onProgress)
        {
            ProgressCallback callback = Progress(onProgress);
            bool ok = NativeMethods.QUNOMemMapReadEx(region, buffer, (uint)buffer.Length, callback);
            GC.KeepAlive(callback);
            return ok;
        }

        public static bool MemMapWriteEx(int region, byte[] data, Action<uint, uint> onProgress)
        {
            ProgressCallback callback = Progress(onProgress);
            bool ok = NativeMethods.QUNOMemMapWriteEx(region, data, (uint)data.Length, callback);
            GC.KeepAlive(callback);
            return ok;
        }

        private static ProgressCallback Progress(Action<uint, uint> onProgress)
        {
            if (onProgress == null) return null;
            return (done, total) => onProgress(done, total);
        }
    }
}
