// Tests of Kelocommon.dll against the built library: a plain program (no
// test framework), built with mcs and run on mono. Each test is a method;
// the last line says "N passed, N failed", and the exit code is 1 on any
// failure.

using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;
using System.Threading;
using Kelocommon;

internal static class KelocommonTests
{
    private static int Main()
    {
        var tests = new List<KeyValuePair<string, Action>>
        {
            Test("KeysInUnsignedByteOrderPrefixFirst", KeysInUnsignedByteOrderPrefixFirst),
            Test("AbsentKeyAndEmptyValue", AbsentKeyAndEmptyValue),
            Test("ValuesOfEveryLengthComeBackWhole", ValuesOfEveryLengthComeBackWhole),
            Test("BytesThatAreNotUtf8", BytesThatAreNotUtf8),
            Test("ZeroBytesCannotBeStoredAndAreNeverFound", ZeroBytesCannotBeStoredAndAreNeverFound),
            Test("NullArgumentsAreRefused", NullArgumentsAreRefused),
            Test("ParseAndTextForm", ParseAndTextForm),
            Test("EntriesInKeyOrderNotCmdFirst", EntriesInKeyOrderNotCmdFirst),
            Test("IndexerGetsAndSets", IndexerGetsAndSets),
            Test("ReadOnlyDictionaryOfTheRecord", ReadOnlyDictionaryOfTheRecord),
            Test("EnumerationIsOneStateOfTheRecord", EnumerationIsOneStateOfTheRecord),
            Test("ObsoleteEntryPropertiesStillWork", ObsoleteEntryPropertiesStillWork),
            Test("CloneSharesNothing", CloneSharesNothing),
            Test("ClearEmpties", ClearEmpties),
            Test("DisposedRecordRefusesEveryOperation", DisposedRecordRefusesEveryOperation),
            Test("UndisposedRecordsAreFinalized", UndisposedRecordsAreFinalized),
            Test("TimeTextReadsInCalendarTerms", TimeTextReadsInCalendarTerms),
            Test("ThreadsSetParseAndWriteOneRecord", ThreadsSetParseAndWriteOneRecord),
            Test("ThreadsFindAValueBeingLengthened", ThreadsFindAValueBeingLengthened),
            Test("ThreadsWriteARecordBeingLengthened", ThreadsWriteARecordBeingLengthened),
            Test("ThreadsReadTimes", ThreadsReadTimes),
        };
        int passed = 0, failed = 0;
        foreach (var test in tests)
        {
            try
            {
                test.Value();
                Console.WriteLine("ok     " + test.Key);
                ++passed;
            }
            catch (Exception e)
            {
                Console.WriteLine("FAILED " + test.Key + ": " + e);
                ++failed;
            }
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }

    private static KeyValuePair<string, Action> Test(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    // --- Checks -------------------------------------------------------------

    private sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) { }
    }

    private static void Equal<T>(T want, T got, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(want, got))
        {
            throw new CheckFailed(what + ": want <" + want + ">, got <" + got + ">");
        }
    }

    private static void Bytes(byte[] want, byte[] got, string what)
    {
        if (got == null || !want.SequenceEqual(got))
        {
            throw new CheckFailed(what + ": want " + Show(want) + ", got " + Show(got));
        }
    }

    private static void True(bool condition, string what)
    {
        if (!condition) throw new CheckFailed(what);
    }

    private static void Throws<E>(Action action, string what) where E : Exception
    {
        try
        {
            action();
        }
        catch (E)
        {
            return;
        }
        throw new CheckFailed(what + ": no " + typeof(E).Name);
    }

    private static string Show(byte[] bytes)
    {
        return bytes == null ? "null" : "[" + BitConverter.ToString(bytes) + "]";
    }

    private static byte[] B(string latin1)
    {
        return latin1.Select(c => (byte)c).ToArray();
    }

    // Runs every body on a thread of its own and waits for all, bounded, so
    // that a deadlock fails the test; the first exception of a body fails it.
    private static void OnThreads(params Action[] bodies)
    {
        Exception error = null;
        var threads = bodies.Select(body => new Thread(() =>
        {
            try
            {
                body();
            }
            catch (Exception e)
            {
                Interlocked.CompareExchange(ref error, e, null);
            }
        })).ToList();
        threads.ForEach(t => t.Start());
        foreach (Thread t in threads)
        {
            True(t.Join(TimeSpan.FromSeconds(120)), "a thread is still running: deadlock?");
        }
        if (error != null) throw new CheckFailed("on a thread: " + error);
    }

    // --- Record -------------------------------------------------------------

    private static void KeysInUnsignedByteOrderPrefixFirst()
    {
        var cases = new[]
        {
            new { Set = new[] { "b", "a", "ab", "7" }, Order = "7 a ab b" },
            new { Set = new[] { "x", "" }, Order = " x" },
            new { Set = new[] { "B", "a", "A" }, Order = "A B a" },
            new { Set = new[] { "é", "z" }, Order = "z é" },  // é is C3 A9 in UTF-8
        };
        foreach (var c in cases)
        {
            using (var r = new Record())
            {
                foreach (string key in c.Set) r.Set(key, "v");
                Equal(c.Order, string.Join(" ", r.GetEntries().Select(e => e.Key)), "order");
            }
        }
    }

    private static void AbsentKeyAndEmptyValue()
    {
        using (var r = new Record())
        {
            r.Set("empty", "");
            r.Set("full", "1");
            string value;
            True(r.TryFind("empty", out value), "an empty value is an entry");
            Equal("", value, "empty value");
            True(r.TryFind("full", out value), "full is found");
            Equal("1", value, "full");
            True(!r.TryFind("absent", out value), "absent is not found");
            Equal(null, value, "absent value");
            True(!r.TryFind("Full", out value), "keys are case-sensitive");
            Equal("", r.Get("absent"), "Get of an absent key");
            Equal("1", r.Get("full"), "Get");
            Bytes(new byte[0], r.GetBytes("absent"), "GetBytes of an absent key");
        }
    }

    private static void ValuesOfEveryLengthComeBackWhole()
    {
        // Around the first buffer of a lookup (256 bytes with the NUL).
        using (var r = new Record())
        {
            foreach (int length in new[] { 0, 1, 254, 255, 256, 257, 1000, 100000 })
            {
                string value = new string((char)('a' + length % 26), length);
                r.Set("k", value);
                Equal(value, r.Get("k"), "value of length " + length);
                Equal("k=" + value + ";", r.ToString(), "text with a value of length " + length);
            }
        }
    }

    private static void BytesThatAreNotUtf8()
    {
        using (var r = new Record())
        {
            r.Set(B("k\xFF"), B("\x80\x01"));
            r.Set("text", B("\xE9t\xE9"));
            Bytes(B("\x80\x01"), r.GetBytes(B("k\xFF")), "byte key and value");
            Bytes(B("\xE9t\xE9"), r.GetBytes("text"), "byte value");
            byte[] value;
            True(r.TryFind("text", out value), "found as bytes");
            Bytes(B("\xE9t\xE9"), value, "TryFind as bytes");
            var entries = r.GetByteEntries();
            Bytes(B("k\xFF"), entries[0].Key, "first key in byte order");
            Bytes(B("\x80\x01"), entries[0].Value, "its value");
            Bytes(B("k\xFF=\x80\x01;text=\xE9t\xE9;"), r.ToBytes(), "text form as bytes");
            r.Set("schlüssel", "wert ü");
            Equal("wert ü", r.Get("schlüssel"), "UTF-8 round trip");
            Bytes(Encoding.UTF8.GetBytes("wert ü"), r.GetBytes(Encoding.UTF8.GetBytes("schlüssel")), "UTF-8 bytes");
        }
    }

    private static void ZeroBytesCannotBeStoredAndAreNeverFound()
    {
        using (var r = new Record())
        {
            r.Set("a", "1");
            Throws<ArgumentException>(() => r.Set("a\0b", "v"), "key with U+0000");
            Throws<ArgumentException>(() => r.Set("a", "x\0y"), "value with U+0000");
            Throws<ArgumentException>(() => r.Set(B("a\0"), B("v")), "byte key with a zero");
            Throws<ArgumentException>(() => r.Set("a", B("\0")), "byte value with a zero");
            Equal("a=1;", r.ToString(), "unchanged");
            string value;
            True(!r.TryFind("a\0", out value), "a key with U+0000 is never found");
            Equal("", r.Get("a\0"), "Get of a key with U+0000");
        }
    }

    private static void NullArgumentsAreRefused()
    {
        using (var r = new Record())
        {
            string value;
            Throws<ArgumentNullException>(() => r.Set(null, "v"), "null key");
            Throws<ArgumentNullException>(() => r.Set("k", (string)null), "null value");
            Throws<ArgumentNullException>(() => r.Set("k", (byte[])null), "null byte value");
            Throws<ArgumentNullException>(() => r.Get(null), "null key to Get");
            Throws<ArgumentNullException>(() => r.TryFind(null, out value), "null key to TryFind");
            Throws<ArgumentNullException>(() => r.Parse((string)null), "null text");
            Throws<ArgumentNullException>(() => r.Parse((byte[])null), "null bytes");
            TimeFields t;
            Throws<ArgumentNullException>(() => TimeText.TryRead(null, null, out t), "null time text");
        }
    }

    private static void ParseAndTextForm()
    {
        var cases = new[]
        {
            new { Text = B("B=2;CMD=go;A=\"x;y\""), Written = "CMD=go;A=x;y;B=2;" },
            new { Text = Encoding.UTF8.GetBytes("A=ü;b=2"), Written = "A=ü;b=2;" },
            new { Text = B("A=1\0x;B\0=2"), Written = "A=1;B=2;" },  // zero bytes read, cutting short
            new { Text = B("A=1;A=2"), Written = "A=2;" },
            new { Text = B("cmd=1;Cmd=2;a=3"), Written = "Cmd=2;cmd=1;a=3;" },
            new { Text = new byte[0], Written = "" },
        };
        using (var r = new Record())
        {
            foreach (var c in cases)
            {
                r.Set("stale", "must be gone");
                r.Parse(c.Text);
                Equal(c.Written, r.ToString(), "parse of " + Show(c.Text));
                r.Parse(Encoding.UTF8.GetString(c.Text));
                Equal(c.Written, r.ToString(), "parse of the string " + Show(c.Text));
            }
        }
    }

    private static void EntriesInKeyOrderNotCmdFirst()
    {
        using (var r = new Record())
        {
            r.Parse("b=2;CMD=go;a=1");
            Equal("CMD=go a=1 b=2", string.Join(" ", r.GetEntries().Select(e => e.Key + "=" + e.Value)), "CMD sorts as itself");
            r.Parse("b=2;cmd=go;a=1");
            Equal("a=1 b=2 cmd=go", string.Join(" ", r.GetEntries().Select(e => e.Key + "=" + e.Value)), "entries");
            Equal("cmd=go;a=1;b=2;", r.ToString(), "text form, CMD first");
        }
    }

    private static void IndexerGetsAndSets()
    {
        using (var r = new Record())
        {
            r["b"] = "2";
            r["a"] = "";
            r["b"] = "two";
            Equal("two", r["b"], "set again replaces");
            Equal("", r["a"], "an empty value is an entry");
            Equal("a=;b=two;", r.ToString(), "stored");
            Throws<KeyNotFoundException>(() => { var unused = r["absent"]; }, "absent key");
            Throws<KeyNotFoundException>(() => { var unused = r["B"]; }, "keys are case-sensitive");
            Throws<KeyNotFoundException>(() => { var unused = r["b\0"]; }, "a key with U+0000");
            Throws<ArgumentNullException>(() => { var unused = r[null]; }, "null key");
            Throws<ArgumentNullException>(() => r["k"] = null, "null value");
            Throws<ArgumentException>(() => r["k"] = "x\0y", "value with U+0000");
        }
    }

    private static void ReadOnlyDictionaryOfTheRecord()
    {
        using (var record = new Record())
        {
            record.Parse("b=2;CMD=go;a=;\u00e9=high");
            IReadOnlyDictionary<string, string> r = record;
            Equal(4, r.Count, "Count");
            var lookups = new[]
            {
                new { Key = "a", Found = true, Value = "" },
                new { Key = "b", Found = true, Value = "2" },
                new { Key = "\u00e9", Found = true, Value = "high" },
                new { Key = "absent", Found = false, Value = (string)null },
                new { Key = "cmd", Found = false, Value = (string)null },
                new { Key = "a\0", Found = false, Value = (string)null },
            };
            foreach (var c in lookups)
            {
                Equal(c.Found, r.ContainsKey(c.Key), "ContainsKey " + c.Key);
                string value;
                Equal(c.Found, r.TryGetValue(c.Key, out value), "TryGetValue " + c.Key);
                Equal(c.Value, value, "TryGetValue's value for " + c.Key);
            }
            Equal("CMD a b \u00e9", string.Join(" ", r.Keys), "Keys in key order");
            Equal("go  2 high", string.Join(" ", r.Values), "Values in key order");
            Equal("CMD=go a= b=2 \u00e9=high", string.Join(" ", r.Select(e => e.Key + "=" + e.Value)),
                  "enumeration in key order");
            Equal("2", r.ToDictionary(e => e.Key, e => e.Value)["b"], "LINQ over the record");
            Throws<ArgumentNullException>(() => r.ContainsKey(null), "ContainsKey(null)");

            record.Parse(string.Join(";", Enumerable.Range(0, 200000).Select(i => "k" + i + "=v")));
            Equal(200000, r.Count, "Count of a large record");
        }
    }

    private static void EnumerationIsOneStateOfTheRecord()
    {
        using (var r = new Record())
        {
            r.Parse("a=1;b=2;c=3");
            var seen = new List<string>();
            foreach (KeyValuePair<string, string> entry in r)
            {
                // Changing the record meanwhile neither throws nor shows.
                r.Parse("x=9");
                r["y"] = "8";
                seen.Add(entry.Key + "=" + entry.Value);
            }
            Equal("a=1 b=2 c=3", string.Join(" ", seen), "entries of the state when it began");
            IEnumerable<string> keys = r.Keys;
            r.Clear();
            Equal("x y", string.Join(" ", keys), "Keys is a copy");
        }
    }

    private static void ObsoleteEntryPropertiesStillWork()
    {
        using (var r = new Record())
        {
            r.Parse("b=2;a=1");
#pragma warning disable 618
            Equal("a=1 b=2", string.Join(" ", r.Entries.Select(e => e.Key + "=" + e.Value)), "Entries");
            Bytes(B("b"), r.ByteEntries[1].Key, "ByteEntries");
#pragma warning restore 618
        }
    }

    private static void CloneSharesNothing()
    {
        using (var r = new Record())
        {
            r.Set("a", "1");
            using (Record copy = r.Clone())
            {
                copy.Set("a", "changed");
                copy.Set("b", "new");
                Equal("a=1;", r.ToString(), "original");
                Equal("a=changed;b=new;", copy.ToString(), "copy");
            }
            Equal("a=1;", r.ToString(), "original after the copy's end");
        }
    }

    private static void ClearEmpties()
    {
        using (var r = new Record())
        {
            r.Parse("a=1;b=2");
            r.Clear();
            Equal(0, r.GetEntries().Count, "entries after Clear");
            Equal(0, r.Count, "Count after Clear");
            Equal("", r.ToString(), "text after Clear");
            r.Set("c", "3");
            Equal("c=3;", r.ToString(), "usable after Clear");
        }
    }

    private static void DisposedRecordRefusesEveryOperation()
    {
        var r = new Record();
        r.Set("a", "1");
        r.Dispose();
        r.Dispose();  // again: nothing
        string value;
        var operations = new Action[]
        {
            () => r.Get("a"), () => r.TryFind("a", out value), () => r.Set("a", "2"),
            () => r.Parse("a=1"), () => r.ToString(), () => r.Clear(), () => r.Clone(),
            () => r.GetEntries(), () => r.GetByteEntries(), () => { var unused = r.Count; },
            () => { var unused = r["a"]; }, () => r["a"] = "2", () => r.ContainsKey("a"),
            () => r.TryGetValue("a", out value), () => { var unused = r.Keys; },
            () => { var unused = r.Values; }, () => { foreach (var entry in r) { } },
        };
        foreach (Action operation in operations)
        {
            Throws<ObjectDisposedException>(operation, "an operation on a disposed record");
        }
    }

    private static void UndisposedRecordsAreFinalized()
    {
        // Records of 1 MiB each, left to the finalizer: 2 GiB in all, more
        // than a 32-bit process holds, if they were never freed.
        string value = new string('v', 1 << 20);
        for (int i = 0; i < 2048; ++i)
        {
            var r = new Record();
            r.Set("k", value);
            if (i % 64 == 63)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }
    }

    // --- TimeText -----------------------------------------------------------

    private static void TimeTextReadsInCalendarTerms()
    {
        var cases = new[]
        {
            new { Text = "2014-05-29 09:41:32", Format = (string)null, Read = "2014-05-29 09:41:32" },
            new { Text = "29.05.2014", Format = "dd.mm.YYYY", Read = "2014-05-29 00:00:00" },
            new { Text = "29.05.2014 07:08", Format = "dd.mm.YYYY HH:MM", Read = "2014-05-29 07:08:00" },
            new { Text = "2014-05", Format = (string)null, Read = "2014-05-00 00:00:00" },  // the text ends early
            new { Text = "1999-13-40 25:61:61", Format = (string)null, Read = "1999-13-40 25:61:61" },  // unchecked
            new { Text = "é2014", Format = "éYYYY", Read = "2014-00-00 00:00:00" },
            new { Text = "2014/05/29", Format = (string)null, Read = (string)null },
            new { Text = "29.05.2014", Format = "dd-mm-YYYY", Read = (string)null },
            new { Text = "2014-0x-29", Format = (string)null, Read = (string)null },
        };
        foreach (var c in cases)
        {
            TimeFields t;
            bool read = TimeText.TryRead(c.Text, c.Format, out t);
            Equal(c.Read != null, read, "whether " + c.Text + " is read");
            Equal(c.Read ?? "0000-00-00 00:00:00", t.ToString(), "fields of " + c.Text);
        }
        TimeFields fields;
        TimeText.TryRead("2014-05-29 09:41:32", null, out fields);
        Equal(2014, fields.Year, "Year");
        Equal(5, fields.Month, "Month");
        Equal(29, fields.Day, "Day");
        Equal(9, fields.Hour, "Hour");
        Equal(41, fields.Minute, "Minute");
        Equal(32, fields.Second, "Second");
        Throws<ArgumentException>(() => TimeText.TryRead("2014\0", null, out fields), "text with U+0000");
    }

    // --- Threads ------------------------------------------------------------

    // Whether every entry is one the threads below store: "tN" with a number,
    // or "p" naming a "tN" key that the record holds too (parse stores the
    // two at once; sets only add or replace "tN" keys).
    private static bool OnlyThreadsEntries(Record r)
    {
        var entries = r.GetEntries().ToDictionary(e => e.Key, e => e.Value);
        string named;
        if (entries.TryGetValue("p", out named) && !entries.ContainsKey(named)) return false;
        return entries.All(e => e.Key == "p" ||
                           (e.Key.StartsWith("t") && e.Value.Length > 0 && e.Value.All(char.IsDigit)));
    }

    private static void ThreadsSetParseAndWriteOneRecord()
    {
        using (var r = new Record())
        {
            int bad = 0;
            OnThreads(Enumerable.Range(0, 6).Select(n => (Action)(() =>
            {
                string key = "t" + n;
                for (int i = 0; i < 1000; ++i)
                {
                    switch (i % 4)
                    {
                        case 0:
                            r.Set(key, i.ToString());
                            break;
                        case 1:
                            r.Parse(key + "=" + i + ";p=" + key);
                            break;
                        case 2:
                            using (var back = new Record())
                            {
                                string text = r.ToString();
                                back.Parse(text);
                                if (!OnlyThreadsEntries(back) || back.ToString() != text) Interlocked.Increment(ref bad);
                            }
                            break;
                        default:
                            using (Record copy = r.Clone())
                            {
                                if (!OnlyThreadsEntries(copy)) Interlocked.Increment(ref bad);
                            }
                            break;
                    }
                }
            })).ToArray());
            Equal(0, bad, "texts and copies that are no state the threads made");
        }
    }

    private static void ThreadsFindAValueBeingLengthened()
    {
        string[] values = { new string('a', 3), new string('b', 300), new string('c', 3000), new string('d', 30000) };
        using (var r = new Record())
        {
            r.Set("k", values[0]);
            int stop = 0, wrong = 0;
            OnThreads(
                () =>
                {
                    for (int i = 0; Volatile.Read(ref stop) == 0; ++i) r.Set("k", values[i % 4]);
                },
                () =>
                {
                    try
                    {
                        for (int i = 0; i < 5000; ++i)
                        {
                            if (!values.Contains(r.Get("k"))) ++wrong;
                        }
                    }
                    finally
                    {
                        Volatile.Write(ref stop, 1);
                    }
                });
            Equal(0, wrong, "values that were not whole");
        }
    }

    private static void ThreadsWriteARecordBeingLengthened()
    {
        string[] values = { new string('v', 3), new string('v', 300), new string('v', 3000), new string('v', 30000) };
        var written = new HashSet<string>(values.Select(v => "a=1;k=" + v + ";"));
        using (var r = new Record())
        {
            r.Set("a", "1");
            r.Set("k", values[0]);
            int stop = 0, wrong = 0;
            OnThreads(
                () =>
                {
                    for (int i = 0; Volatile.Read(ref stop) == 0; ++i) r.Set("k", values[i % 4]);
                },
                () =>
                {
                    try
                    {
                        for (int i = 0; i < 5000; ++i)
                        {
                            if (!written.Contains(r.ToString())) ++wrong;
                        }
                    }
                    finally
                    {
                        Volatile.Write(ref stop, 1);
                    }
                });
            Equal(0, wrong, "texts that were not whole");
        }
    }

    private static void ThreadsReadTimes()
    {
        int wrong = 0;
        OnThreads(Enumerable.Range(0, 8).Select(n => (Action)(() =>
        {
            string text = string.Format("{0:D4}-{1:D2}-{2:D2} {3:D2}:{4:D2}:{5:D2}",
                                        2000 + n, n % 12 + 1, n % 28 + 1, n % 24, n % 60, n * 7 % 60);
            for (int i = 0; i < 2000; ++i)
            {
                TimeFields t;
                if (!TimeText.TryRead(text, null, out t) || t.ToString() != text) Interlocked.Increment(ref wrong);
            }
        })).ToArray());
        Equal(0, wrong, "times read wrong");
    }
}
