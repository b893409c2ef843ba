// kelocommon for C#: the library's thread-safe key/value text record and its
// positional date-and-time reader, over its C interface (kelocommon_c.h)
// through P/Invoke. One file, for .NET and mono alike.
//
// The library is loaded by the name "kelocommon": kelocommon.dll on Windows
// (with the runtime DLLs it imports beside it), libkelocommon.so on Linux.
// On Linux that is the development link to libkelocommon.so.1; where only
// libkelocommon.so.1 is installed, mono reads Kelocommon.dll.config beside
// this assembly, and .NET 5 or later tries that name itself. .NET 5 or later
// on Windows takes kelocommon_c.dll first, the C DLL that needs nothing
// beside it.
//
// Keys and values are byte strings without zero bytes. Strings are passed
// and returned as UTF-8; the byte-array forms take and give the bytes
// themselves, for texts that are not UTF-8.

using System;
using System.Collections;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Kelocommon
{
    /// <summary>
    /// An ordered collection of key and value texts, one value per key, with
    /// the record text form <c>key=value;</c>. Every operation locks the
    /// record inside the library, so any thread may use any record. Dispose
    /// frees it; the finalizer does, if it is not disposed.
    /// </summary>
    /// <remarks>
    /// As a read-only dictionary of UTF-8 texts it enumerates its entries
    /// in key order (bytes compared as unsigned values, a key that begins
    /// another first), each enumeration a copy of one state of the record;
    /// the indexer also stores.
    /// </remarks>
    public sealed class Record : IDisposable, IReadOnlyDictionary<string, string>
    {
        private readonly RecordHandle handle;

        /// <summary>An empty record.</summary>
        /// <exception cref="OutOfMemoryException">The library has no memory for it.</exception>
        public Record()
            : this(NewHandle())
        {
        }

        private static RecordHandle NewHandle()
        {
            Native.Ready();
            return Native.kelo_record_new();
        }

        private Record(RecordHandle handle)
        {
            if (handle == null || handle.IsInvalid)
            {
                throw new OutOfMemoryException("kelocommon: no memory for a record");
            }
            this.handle = handle;
        }

        /// <summary>Frees the record. Disposing it again does nothing.</summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        /// <summary>Empties the record, then stores every pair of the record
        /// text form in <paramref name="text"/>, taken as UTF-8.</summary>
        public void Parse(string text)
        {
            Parse(Encoding.UTF8.GetBytes(NotNull(text, "text")));
        }

        /// <summary>Empties the record, then stores every pair of the record
        /// text form in <paramref name="text"/>: key=value;, with "..."
        /// quoting. Zero bytes are read too and cut a key or value short.</summary>
        public void Parse(byte[] text)
        {
            NotNull(text, "text");
            Check(Native.kelo_record_parse(Live(), text, text.Length));
        }

        /// <summary>The value stored under <paramref name="key"/>, or the
        /// empty text when it has no entry.</summary>
        public string Get(string key)
        {
            string value;
            return TryFind(key, out value) ? value : "";
        }

        /// <summary>The bytes stored under <paramref name="key"/>, or an empty
        /// array when it has no entry.</summary>
        public byte[] GetBytes(string key)
        {
            byte[] value;
            return TryFind(key, out value) ? value : Array.Empty<byte>();
        }

        /// <summary>The bytes stored under the bytes <paramref name="key"/>, or
        /// an empty array when it has no entry.</summary>
        public byte[] GetBytes(byte[] key)
        {
            byte[] found = Find(CKey(NotNull(key, "key")));
            return found ?? Array.Empty<byte>();
        }

        /// <summary>Whether <paramref name="key"/> has an entry (an empty
        /// value included), and its value, copied under the record's
        /// lock.</summary>
        public bool TryFind(string key, out string value)
        {
            byte[] found = Find(CKey(NotNull(key, "key")));
            value = found == null ? null : Encoding.UTF8.GetString(found);
            return found != null;
        }

        /// <summary>Whether <paramref name="key"/> has an entry, and its
        /// bytes.</summary>
        public bool TryFind(string key, out byte[] value)
        {
            value = Find(CKey(NotNull(key, "key")));
            return value != null;
        }

        /// <summary>The value stored under <paramref name="key"/>; setting it
        /// stores one, as <see cref="Set(string, string)"/>.</summary>
        /// <exception cref="KeyNotFoundException">Getting a key that has no
        /// entry.</exception>
        public string this[string key]
        {
            get
            {
                string value;
                if (!TryFind(key, out value))
                {
                    throw new KeyNotFoundException("kelocommon: the record has no entry for the key \"" + key + "\"");
                }
                return value;
            }
            set
            {
                Set(key, value);
            }
        }

        /// <summary>The number of entries, asked of the record in constant
        /// time.</summary>
        public int Count
        {
            get { return checked((int)(ulong)Native.kelo_record_size(Live())); }
        }

        /// <summary>Whether <paramref name="key"/> has an entry, an empty
        /// value included.</summary>
        public bool ContainsKey(string key)
        {
            byte[] cKey = CKey(NotNull(key, "key"));
            if (cKey == null) return false;
            UIntPtr length;
            return ThrowOnError(Native.kelo_record_find(Live(), cKey, null, UIntPtr.Zero, out length),
                                "look up a key") == 1;
        }

        /// <summary>Whether <paramref name="key"/> has an entry, and its
        /// value, as <see cref="TryFind(string, out string)"/>.</summary>
        public bool TryGetValue(string key, out string value)
        {
            return TryFind(key, out value);
        }

        /// <summary>The keys in key order: a copy, taken in one walk of the
        /// record.</summary>
        public IEnumerable<string> Keys
        {
            get
            {
                var keys = new List<string>();
                foreach (KeyValuePair<string, string> entry in GetEntries()) keys.Add(entry.Key);
                return keys;
            }
        }

        /// <summary>The values in key order: a copy, taken in one walk of
        /// the record.</summary>
        public IEnumerable<string> Values
        {
            get
            {
                var values = new List<string>();
                foreach (KeyValuePair<string, string> entry in GetEntries()) values.Add(entry.Value);
                return values;
            }
        }

        /// <summary>Enumerates the entries in key order, as UTF-8 texts: a
        /// copy of one state of the record, so other threads may change it
        /// meanwhile.</summary>
        public IEnumerator<KeyValuePair<string, string>> GetEnumerator()
        {
            return GetEntries().GetEnumerator();
        }

        IEnumerator IEnumerable.GetEnumerator()
        {
            return GetEnumerator();
        }

        /// <summary>Stores <paramref name="value"/> under <paramref
        /// name="key"/>, replacing any entry with that key.</summary>
        /// <exception cref="ArgumentException">A text holds the character U+0000.</exception>
        public void Set(string key, string value)
        {
            SetC(CText(Encoding.UTF8.GetBytes(NotNull(key, "key")), "key"),
                 CText(Encoding.UTF8.GetBytes(NotNull(value, "value")), "value"));
        }

        /// <summary>Stores the bytes <paramref name="value"/> under
        /// <paramref name="key"/>.</summary>
        /// <exception cref="ArgumentException">A text holds a zero byte.</exception>
        public void Set(string key, byte[] value)
        {
            SetC(CText(Encoding.UTF8.GetBytes(NotNull(key, "key")), "key"),
                 CText(NotNull(value, "value"), "value"));
        }

        /// <summary>Stores the bytes <paramref name="value"/> under the bytes
        /// <paramref name="key"/>.</summary>
        public void Set(byte[] key, byte[] value)
        {
            SetC(CText(NotNull(key, "key"), "key"), CText(NotNull(value, "value"), "value"));
        }

        /// <summary>Removes every entry.</summary>
        public void Clear()
        {
            Native.kelo_record_clear(Live());
        }

        /// <summary>A new record with a copy of every entry, sharing
        /// nothing.</summary>
        public Record Clone()
        {
            return new Record(Native.kelo_record_copy(Live()));
        }

        /// <summary>The record text form, as UTF-8: key=value; for each entry,
        /// those whose key is CMD in any letter case first, each group in key
        /// order.</summary>
        public override string ToString()
        {
            return Encoding.UTF8.GetString(ToBytes());
        }

        /// <summary>The record text form, as its bytes.</summary>
        public byte[] ToBytes()
        {
            RecordHandle live = Live();
            ulong size = (ulong)Native.kelo_record_str(live, null, UIntPtr.Zero);
            while (true)
            {
                byte[] buffer = new byte[Length(size) + 1];
                ulong length = (ulong)Native.kelo_record_str(live, buffer, (UIntPtr)(ulong)buffer.Length);
                if (length <= size)
                {
                    Array.Resize(ref buffer, (int)length);
                    return buffer;
                }
                size = length;  // another thread lengthened the record meanwhile
            }
        }

        /// <summary>A copy of every entry in key order (bytes compared as
        /// unsigned values, a key that begins another first), as UTF-8 texts:
        /// one state of the record.</summary>
        public IReadOnlyList<KeyValuePair<string, string>> GetEntries()
        {
            var entries = new List<KeyValuePair<string, string>>();
            foreach (KeyValuePair<byte[], byte[]> entry in GetByteEntries())
            {
                entries.Add(new KeyValuePair<string, string>(
                    Encoding.UTF8.GetString(entry.Key), Encoding.UTF8.GetString(entry.Value)));
            }
            return entries;
        }

        /// <summary>A copy of every entry in key order, as bytes: one state
        /// of the record.</summary>
        public IReadOnlyList<KeyValuePair<byte[], byte[]>> GetByteEntries()
        {
            var entries = new List<KeyValuePair<byte[], byte[]>>();
            Exception error = null;
            // An exception must not cross the library's frames: kept, and
            // thrown once the walk has returned.
            Native.Visitor visitor = (context, key, keySize, value, valueSize) =>
            {
                if (error != null) return;
                try
                {
                    entries.Add(new KeyValuePair<byte[], byte[]>(
                        Copy(key, keySize), Copy(value, valueSize)));
                }
                catch (Exception e)
                {
                    error = e;
                }
            };
            Native.kelo_record_visit(Live(), visitor, IntPtr.Zero);
            GC.KeepAlive(visitor);
            if (error != null) ExceptionDispatchInfo.Capture(error).Throw();
            return entries;
        }

        /// <summary>As <see cref="GetEntries"/>, which says that each read
        /// copies the record.</summary>
        [Obsolete("Entries copies the whole record on every read: use GetEntries().")]
        public IReadOnlyList<KeyValuePair<string, string>> Entries
        {
            get { return GetEntries(); }
        }

        /// <summary>As <see cref="GetByteEntries"/>.</summary>
        [Obsolete("ByteEntries copies the whole record on every read: use GetByteEntries().")]
        public IReadOnlyList<KeyValuePair<byte[], byte[]>> ByteEntries
        {
            get { return GetByteEntries(); }
        }

        private RecordHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Kelocommon.Record");
            return handle;
        }

        // The value under a C key, or null when it has none; copied into a
        // buffer sized again while another thread lengthens the value.
        private byte[] Find(byte[] cKey)
        {
            if (cKey == null) return null;  // a key with a zero byte: never stored
            RecordHandle live = Live();
            byte[] buffer = new byte[256];
            while (true)
            {
                UIntPtr length;
                int found = ThrowOnError(Native.kelo_record_find(live, cKey, buffer, (UIntPtr)(ulong)buffer.Length, out length),
                                         "copy a value");
                if (found == 0) return null;
                ulong n = (ulong)length;
                if (n < (ulong)buffer.Length)
                {
                    Array.Resize(ref buffer, (int)n);
                    return buffer;
                }
                buffer = new byte[Length(n) + 1];
            }
        }

        private void SetC(byte[] key, byte[] value)
        {
            Check(Native.kelo_record_set(Live(), key, value));
        }

        private static void Check(int result)
        {
            ThrowOnError(result, "change the record");
        }

        // A C function's result when it is not an error code.
        private static int ThrowOnError(int result, string what)
        {
            if (result >= 0) return result;
            if (result == Native.ErrorNoMemory)
            {
                throw new OutOfMemoryException("kelocommon: no memory to " + what);
            }
            if (result == Native.ErrorInVisit)
            {
                throw new InvalidOperationException(
                    "kelocommon: cannot " + what + " while it is being visited on this thread");
            }
            throw new InvalidOperationException("kelocommon: cannot " + what + ": error " + result);
        }

        private static int Length(ulong length)
        {
            if (length >= int.MaxValue) throw new OutOfMemoryException("kelocommon: a text too long for an array");
            return (int)length;
        }

        private static byte[] Copy(IntPtr bytes, UIntPtr size)
        {
            byte[] copy = new byte[Length((ulong)size)];
            Marshal.Copy(bytes, copy, 0, copy.Length);
            return copy;
        }

        // A key for a lookup as a C text, or null when it holds a zero byte.
        private static byte[] CKey(string key)
        {
            return CKey(Encoding.UTF8.GetBytes(key));
        }

        private static byte[] CKey(byte[] key)
        {
            return Array.IndexOf(key, (byte)0) >= 0 ? null : Terminated(key);
        }

        // A text to store, as a C text.
        internal static byte[] CText(byte[] text, string name)
        {
            if (Array.IndexOf(text, (byte)0) >= 0)
            {
                throw new ArgumentException("a record's texts cannot hold a zero byte", name);
            }
            return Terminated(text);
        }

        private static byte[] Terminated(byte[] text)
        {
            byte[] c = new byte[text.Length + 1];
            Buffer.BlockCopy(text, 0, c, 0, text.Length);
            return c;
        }

        internal static T NotNull<T>(T argument, string name) where T : class
        {
            if (argument == null) throw new ArgumentNullException(name);
            return argument;
        }
    }

    /// <summary>A date and time of day as read, in calendar terms: the year
    /// in full, the month from 1. Not range-checked.</summary>
    public struct TimeFields
    {
        /// <summary>The date and time of the given fields, taken as they
        /// are.</summary>
        public TimeFields(int year, int month, int day, int hour, int minute, int second)
        {
            Year = year;
            Month = month;
            Day = day;
            Hour = hour;
            Minute = minute;
            Second = second;
        }

        /// <summary>The year in full (2024).</summary>
        public int Year { get; }
        /// <summary>The month, from 1 for January.</summary>
        public int Month { get; }
        /// <summary>The day of the month, from 1.</summary>
        public int Day { get; }
        /// <summary>The hour of the day, from 0.</summary>
        public int Hour { get; }
        /// <summary>The minute of the hour, from 0.</summary>
        public int Minute { get; }
        /// <summary>The second of the minute, from 0.</summary>
        public int Second { get; }

        /// <summary>The date and time as YYYY-mm-dd HH:MM:SS.</summary>
        public override string ToString()
        {
            return string.Format("{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}",
                                 Year, Month, Day, Hour, Minute, Second);
        }
    }

    /// <summary>The library's positional date-and-time reader.</summary>
    public static class TimeText
    {
        /// <summary>Reads <paramref name="text"/> by <paramref name="format"/>,
        /// position by position: Y (up to 4), m, d, H, M, S (up to 2 each)
        /// stand for one digit each, every other character must match. A
        /// field whose digits were not reached is 0. A null format is
        /// "YYYY-mm-dd HH:MM:SS". False, and every field 0, when the text
        /// does not fit.</summary>
        public static bool TryRead(string text, string format, out TimeFields result)
        {
            Native.Ready();
            byte[] cText = Record.CText(Encoding.UTF8.GetBytes(Record.NotNull(text, "text")), "text");
            byte[] cFormat = format == null ? null : Record.CText(Encoding.UTF8.GetBytes(format), "format");
            Native.TimeFields t;
            bool read = Native.kelo_str_to_time_fields(out t, cText, cFormat) != 0;
            result = read ? new TimeFields(t.Year + 1900, t.Mon + 1, t.MDay, t.Hour, t.Min, t.Sec)
                          : new TimeFields();
            return read;
        }
    }

    // A record of the library, freed once when disposed or finalized, and
    // never while a call on it is running.
    internal sealed class RecordHandle : SafeHandle
    {
        private RecordHandle()
            : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.kelo_record_free(handle);
            return true;
        }
    }

    internal static class Native
    {
        internal const string Library = "kelocommon";
        internal const int Ok = 0;
        internal const int ErrorNoMemory = -1;
        internal const int ErrorInVisit = -2;  // a change to a record from inside its own visit

#if NET5_0_OR_GREATER
        // Where the plain name is not enough: on Windows the C DLL comes
        // first, which needs no compiler runtime beside it; elsewhere, where
        // only the runtime's libkelocommon.so.1 is installed, that name
        // follows the development link libkelocommon.so.
        static Native()
        {
            NativeLibrary.SetDllImportResolver(typeof(Native).Assembly, (name, assembly, path) =>
            {
                if (name != Library) return IntPtr.Zero;
                string[] names = OperatingSystem.IsWindows()
                    ? new[] { "kelocommon_c", name }
                    : new[] { name, "libkelocommon.so.1" };
                foreach (string candidate in names)
                {
                    IntPtr library;
                    if (NativeLibrary.TryLoad(candidate, assembly, path, out library)) return library;
                }
                return IntPtr.Zero;
            });
        }
#endif

        // Runs the static constructor, where there is one, before the first
        // call into the library.
        internal static void Ready()
        {
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void Visitor(IntPtr context, IntPtr key, UIntPtr keySize,
                                       IntPtr value, UIntPtr valueSize);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern RecordHandle kelo_record_new();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern RecordHandle kelo_record_copy(RecordHandle source);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kelo_record_free(IntPtr record);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kelo_record_clear(RecordHandle record);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr kelo_record_size(RecordHandle record);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kelo_record_find(RecordHandle record, byte[] key,
                                                    [Out] byte[] buffer, UIntPtr size,
                                                    out UIntPtr length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kelo_record_set(RecordHandle record, byte[] key, byte[] value);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kelo_record_parse(RecordHandle record, byte[] text, int length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern UIntPtr kelo_record_str(RecordHandle record, [Out] byte[] buffer,
                                                       UIntPtr size);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void kelo_record_visit(RecordHandle record, Visitor visitor,
                                                      IntPtr context);

        // kelo_time_fields: struct tm's nine fields, each a 32-bit int, the
        // same 36 bytes on every platform.
        [StructLayout(LayoutKind.Sequential)]
        internal struct TimeFields
        {
            public int Sec;
            public int Min;
            public int Hour;
            public int MDay;
            public int Mon;
            public int Year;
            public int WDay;
            public int YDay;
            public int IsDst;
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int kelo_str_to_time_fields(out TimeFields result, byte[] text,
                                                           byte[] format);
    }
}
