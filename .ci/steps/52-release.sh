# The release as scripts/release makes it, into a temporary folder, reusing
# the Release build that the archive step packages and the builds of the
# Windows step where they are there; then
# every file of it used from an empty folder, as its users take it:
#   - it holds exactly the release files, the debug-symbols packages among
#     them; SHA256SUMS lists every other file, and sha256sum -c passes;
#   - the manylinux wheel installed offline into a fresh venv, and the Python
#     tests run against it with no library path set; its library needs
#     glibc and libgcc_s alone, no glibc version newer than its tag's
#     (manylinux_2_28, or newer where the library needs more, 2.34 at most;
#     a need flagged WEAK aside), and with the C++ runtime linked in still
#     exports the API alone;
#   - each Windows wheel installed for its platform with pip --target; its
#     kelocommon_c.dll is the zip's (which the Windows step ran under Wine),
#     of the wheel's architecture, exporting the C interface and importing
#     system DLLs alone; the MinGW-w64 notice beside its LICENSE;
#   - every archive (zip, wheel, .nupkg, .tar.gz, .deb and .ddeb with their
#     tars) has its entries in a fixed order (sorted; a wheel's RECORD last;
#     dpkg-deb's links last), owned by root, all of the release's time;
#   - the .nupkg: exactly NuGet's layout, its .nuspec's fields (the licence
#     file with the MinGW-w64 notice, readme, project page, release notes),
#     the XML documentation, the TargetFramework attribute, its native
#     libraries those of the wheels; the C# tests built with mcs against
#     its assembly and run on mono with its linux-x64 library beside them.
# The packages inside the zips, the .tar.gz (its Python package too) and the
# .debs are checked by the archive and Windows steps.
source .ci/lib.sh
export CMAKE_GENERATOR=Ninja
# What scripts/release needs, and what this step uses its files with.
ci_install build-essential cmake ninja-build dpkg-dev file unzip binutils llvm \
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 \
  binutils-mingw-w64-x86-64 mono-mcs mono-devel mono-utils mono-runtime \
  python3 python3-dev python3-pip python3-setuptools python3-wheel python3-venv python3-pytest

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^  VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt)
here=$PWD

echo "--- scripts/release"
# The wheel's library keeps a tree of scripts/release's own: it links the C++
# runtime in, which no other step's build does.
reuse=()
for pair in linux:build win32:build-mingw32 win64:build-mingw64; do
  [ -f "${pair#*:}/CMakeCache.txt" ] && reuse+=("--${pair%%:*}-build" "${pair#*:}")
done
t=$SECONDS
scripts/release "${reuse[@]}" "$work/release"
echo "--- scripts/release: $((SECONDS - t)) s"
release=$work/release

echo "--- the release folder and its SHA256SUMS"
(cd "$release" && sha256sum -c SHA256SUMS)
files=$(cd "$release" && LC_ALL=C ls | grep -vx SHA256SUMS)
[ "$(awk '{ print $2 }' "$release/SHA256SUMS")" = "$files" ] ||
  { echo "SHA256SUMS does not list exactly the other files" >&2; exit 1; }
wheel_linux=$(grep -xE "kelocommon-$version-cp38-abi3-manylinux_2_[0-9]+_x86_64\.whl" <<<"$files") ||
  { echo "the release holds no manylinux wheel" >&2; exit 1; }
required=$(LC_ALL=C sort <<EOF
Kelocommon.$version.nupkg
$wheel_linux
kelocommon-$version-py3-none-win32.whl
kelocommon-$version-py3-none-win_amd64.whl
kelocommon-$version.tar.gz
kelocommon-$version-linux-x86_64.tar.gz
kelocommon-$version-win32.zip
kelocommon-$version-win64.zip
kelo_${version}_amd64.deb
kelo-dbgsym_${version}_amd64.ddeb
libkelocommon-dev_${version}_amd64.deb
libkelocommon${version%%.*}_${version}_amd64.deb
libkelocommon${version%%.*}-dbgsym_${version}_amd64.ddeb
EOF
)
if [ "$required" != "$(LC_ALL=C sort <<<"$files")" ]; then
  echo "the release holds other files than listed:" >&2
  diff <(echo "$required") <(LC_ALL=C sort <<<"$files") | sed -n 's/^< /  missing: /p; s/^> /  extra:   /p' >&2
  exit 1
fi
ls -l "$release"

echo "--- every archive's entries: sorted, owned by root, of the release's time"
# The time is SOURCE_DATE_EPOCH, which scripts/release takes from the last
# commit when it is unset. A wheel keeps bdist_wheel's order, which puts
# RECORD last, as wheels must.
/usr/bin/python3 - "$release" "${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" <<'EOF'
import io, sys, tarfile, time, zipfile
from pathlib import Path
release, epoch = Path(sys.argv[1]), int(sys.argv[2])
def check_tar(name, data, links_last=False):
    members = tarfile.open(fileobj=io.BytesIO(data)).getmembers()
    names = [m.name for m in members]
    if links_last:  # dpkg-deb's order: symbolic links after the rest
        names = [m.name for m in members if not m.issym()] + [m.name for m in members if m.issym()]
        assert [m.name for m in members] == names, f"{name}: a link before a file"
        names = [m.name for m in members if not m.issym()]
    assert names == sorted(names), f"{name}: entries not sorted"
    for m in members:
        assert (m.uid, m.gid, m.mtime) == (0, 0, epoch), f"{name}: {m.name}: {m.uid}/{m.gid} {m.mtime}"
for path in sorted(release.iterdir()):
    name = path.name
    if name.endswith((".zip", ".nupkg", ".whl")):
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
        names = [i.filename for i in infos]
        if name.endswith(".whl"):
            # bdist_wheel's fixed order: the package, then .dist-info, RECORD last.
            assert names[-1].endswith(".dist-info/RECORD"), name
        else:
            assert names == sorted(names), f"{name}: entries not sorted"
        when = time.gmtime(epoch)[:6]
        for i in infos:
            # The DOS time has two-second steps.
            assert i.date_time[:5] == when[:5] and abs(i.date_time[5] - when[5]) <= 1, f"{name}: {i.filename}: {i.date_time}"
            assert b"ux" not in i.extra, f"{name}: {i.filename} carries an owner"
    elif name.endswith(".tar.gz"):
        data = path.read_bytes()
        assert data[4:8] == bytes(4), f"{name}: gzip header time"
        check_tar(name, data)
    elif name.endswith((".deb", ".ddeb")):
        data = path.read_bytes()
        assert data[:8] == b"!<arch>\n", name
        at = 8
        while at < len(data):
            header = data[at:at + 60]
            member, mtime, owner, group = header[:16].strip(), int(header[16:28]), int(header[28:34]), int(header[34:40])
            size = int(header[48:58])
            assert (mtime, owner, group) == (epoch, 0, 0), f"{name}: {member}: {mtime} {owner}/{group}"
            if member.startswith((b"control.tar", b"data.tar")):
                check_tar(f"{name} {member.decode()}", data[at + 60:at + 60 + size], links_last=True)
            at += 60 + size + size % 2
    else:
        continue
    print(f"{name}: sorted, root's, {epoch}")
EOF

echo "--- $wheel_linux: in a fresh venv, offline, with no library path"
user=$work/python-user
mkdir "$user"
cp "$release/$wheel_linux" "$user/"
cp -r bindings/python/tests "$user/tests"
# The system's site packages bring pytest; nothing else of kelocommon is there.
/usr/bin/python3 -m venv --system-site-packages "$user/venv"
cd "$user"
env -u PYTHONPATH PIP_DISABLE_PIP_VERSION_CHECK=1 venv/bin/pip install -q --no-index "./$wheel_linux"
status=0
env -u KELOCOMMON_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 \
  KELOCOMMON_IMPLEMENTATION=native venv/bin/python -m pytest -q -p no:cacheprovider tests || status=$?
[ "$status" -ne 5 ] || { echo "pytest collected no test" >&2; exit 1; }
[ "$status" -eq 0 ]
# The tests ran the installed package, with the library from its folder.
loaded=$(env -u KELOCOMMON_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH venv/bin/python -c \
  'import kelocommon._library as n; print(n.library()._name)')
case $loaded in
  "$user"/venv/lib/python3*/site-packages/kelocommon/libkelocommon.so.1) echo "loaded: $loaded" ;;
  *) echo "the installed package loaded $loaded" >&2; exit 1 ;;
esac
needed=$(objdump -p "$loaded" | awk '$1 == "NEEDED" { print $2 }')
if grep -vxE 'libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|libgcc_s\.so\.1|ld-linux[-a-z0-9_]*\.so\.[0-9]+' <<<"$needed"; then
  echo "$loaded needs more than glibc and libgcc_s (above)" >&2
  exit 1
fi
# The C++ runtime linked in stays local: the library exports the API alone.
bash "$here/.ci/check-elf-exports.sh" "$loaded"
# The glibc floor: the newest glibc version the library needs (the loader
# refuses it on an older glibc), a need flagged WEAK aside. The tag is
# 2.28, or the floor where that is newer, and never above 2.34.
tag=${wheel_linux#kelocommon-$version-cp38-abi3-manylinux_2_}
tag=2.${tag%%_*}
readelf -V --wide "$loaded" | grep -E 'Name: GLIBC_[0-9]' | sed 's/^ *0x[0-9a-f]*: *//'
# Every ELF file the wheel installed counts, the library and any module.
floor=$(find "$(dirname "$loaded")" -type f -name '*.so*' -exec readelf -V --wide {} + |
  awk '/Name: GLIBC_[0-9]/ && !/Flags: WEAK/ { sub(/^GLIBC_/, "", $3); print $3 }' | sort -uV | tail -n 1)
[ "$(printf '%s\n' "$floor" 2.28 | sort -V | tail -n 1)" = "$tag" ] ||
  { echo "$wheel_linux: tagged glibc $tag, its files need $floor" >&2; exit 1; }
[ "$(printf '%s\n' "$tag" 2.34 | sort -V | tail -n 1)" = 2.34 ] ||
  { echo "$wheel_linux: tagged glibc $tag, above 2.34" >&2; exit 1; }
echo "$wheel_linux: needs glibc $floor, tagged $tag"

cd "$here"

echo "--- the Windows wheels, installed for their platforms"
for wheel_target in win32:win32:pei-i386 win_amd64:win64:pei-x86-64; do
  IFS=: read -r platform system format <<<"$wheel_target"
  wheel=kelocommon-$version-py3-none-$platform.whl
  target=$work/$platform
  mkdir -p "$target/downloads"
  cp "$release/$wheel" "$target/downloads/"
  PIP_DISABLE_PIP_VERSION_CHECK=1 /usr/bin/python3 -m pip install -q --no-index \
    --platform "$platform" --only-binary=:all: --target "$target/site" "$target/downloads/$wheel"
  dll=$target/site/kelocommon/kelocommon_c.dll
  [ -f "$dll" ] || { echo "$wheel: no kelocommon/kelocommon_c.dll installed" >&2; exit 1; }
  objdump -f "$dll" | grep -q "file format $format\$" ||
    { echo "$wheel: kelocommon_c.dll is not $format" >&2; exit 1; }
  bash .ci/check-dll-exports.sh "$dll"
  unzip -p "$release/kelocommon-$version-$system.zip" "kelocommon-$version-$system/bin/kelocommon_c.dll" |
    cmp - "$dll"
  unzip -p "$release/$wheel" "kelocommon-$version.dist-info/THIRD-PARTY-MINGW.txt" | cmp - cmake/THIRD-PARTY-MINGW.txt
  unzip -p "$release/$wheel" "kelocommon-$version.dist-info/METADATA" | grep -qx 'License-File: THIRD-PARTY-MINGW.txt'
  echo "$wheel: $(objdump -f "$dll" | sed -n 's/.*file format //p'), the zip's kelocommon_c.dll"
done

echo "--- Kelocommon.$version.nupkg"
nuget=$work/nuget
unzip -q "$release/Kelocommon.$version.nupkg" -d "$nuget"
[ "$(cd "$nuget" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$(LC_ALL=C sort <<EOF
Kelocommon.nuspec
LICENSE.txt
README.md
THIRD-PARTY-MINGW.txt
[Content_Types].xml
_rels/.rels
lib/netstandard2.0/Kelocommon.dll
lib/netstandard2.0/Kelocommon.xml
runtimes/linux-x64/native/libkelocommon.so
runtimes/win-x64/native/kelocommon.dll
runtimes/win-x86/native/kelocommon.dll
EOF
)" ] || { echo "the .nupkg holds other files than NuGet's layout lists:" >&2; unzip -l "$release/Kelocommon.$version.nupkg" >&2; exit 1; }
/usr/bin/python3 - "$nuget" "$version" <<'EOF'
import sys, xml.etree.ElementTree as ET
from pathlib import Path
root, version = Path(sys.argv[1]), sys.argv[2]
license_text = Path("LICENSE").read_text() + "\n\n" + Path("cmake/THIRD-PARTY-MINGW.txt").read_text()
ns = {"n": "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"}
meta = ET.parse(root / "Kelocommon.nuspec").getroot().find("n:metadata", ns)
field = lambda name: (meta.findtext("n:" + name, namespaces=ns) or "").strip()
assert field("id") == "Kelocommon" and field("version") == version, (field("id"), field("version"))
license = meta.find("n:license", ns)
assert license is not None and license.get("type") == "file", license
assert (root / license.text).read_text() == license_text, "the licence file is not LICENSE and the MinGW-w64 notice"
assert field("description") and field("authors")
assert field("projectUrl").startswith("https://"), field("projectUrl")
assert (root / field("readme")).is_file(), field("readme")
assert "`Record::size()`" in field("releaseNotes"), "the release notes are not this version's changelog"
# The public types and members are documented.
doc = ET.parse(root / "lib/netstandard2.0/Kelocommon.xml").getroot()
members = {m.get("name") for m in doc.iter("member")}
for name in ("T:Kelocommon.Record", "M:Kelocommon.Record.Parse(System.String)",
             "P:Kelocommon.Record.Count", "T:Kelocommon.TimeText"):
    assert name in members, f"Kelocommon.xml does not document {name}"
repository = meta.find("n:repository", ns)
assert repository is not None and repository.get("type") and repository.get("url")
# The manifest is the package's, and each kind of file has a content type.
rels = ET.parse(root / "_rels/.rels").getroot()
assert [r.get("Target") for r in rels] == ["/Kelocommon.nuspec"]
types = {d.get("Extension") for d in ET.parse(root / "[Content_Types].xml").getroot()}
for f in root.rglob("*"):
    if f.is_file() and f.name != "[Content_Types].xml":
        assert f.name.rsplit(".", 1)[-1] in types, f"no content type for {f.name}"
print("Kelocommon.nuspec: id, version, licence file, description, repository, project page, readme, release notes")
EOF
cmp "$nuget/runtimes/win-x86/native/kelocommon.dll" "$work/win32/site/kelocommon/kelocommon_c.dll"
cmp "$nuget/runtimes/win-x64/native/kelocommon.dll" "$work/win_amd64/site/kelocommon/kelocommon_c.dll"
cmp "$nuget/runtimes/linux-x64/native/libkelocommon.so" "$loaded"
cmp "$nuget/THIRD-PARTY-MINGW.txt" cmake/THIRD-PARTY-MINGW.txt
# The assembly targets .NET Standard 2.0, and names no other library than
# netstandard 2.0.0.0.
grep -qaF '.NETStandard,Version=v2.0' "$nuget/lib/netstandard2.0/Kelocommon.dll" ||
  { echo "Kelocommon.dll has no TargetFramework attribute of .NET Standard 2.0" >&2; exit 1; }
references=$(monodis --assemblyref "$nuget/lib/netstandard2.0/Kelocommon.dll" | sed -n 's/^[0-9]*: Version=/Version=/p; s/^\tName=/Name=/p' | paste -sd' ' | sed 's/ Version=/\nVersion=/g' | sort -u)
[ "$references" = "Version=2.0.0.0 Name=netstandard" ] ||
  { echo "Kelocommon.dll references: $references" >&2; exit 1; }

# A mono program as the .NET SDK lays one out: the package's assembly and
# its linux-x64 native library beside the program, run from elsewhere.
app=$work/dotnet-app
mkdir "$app"
cp "$nuget/lib/netstandard2.0/Kelocommon.dll" "$nuget/runtimes/linux-x64/native/libkelocommon.so" "$app/"
mcs -warn:4 -warnaserror+ -r:"$app/Kelocommon.dll" -r:/usr/lib/mono/4.5/Facades/netstandard.dll -r:System.Core.dll \
  -out:"$app/KelocommonTests.exe" bindings/dotnet/tests/KelocommonTests.cs
(cd / && env -u LD_LIBRARY_PATH timeout 600 mono "$app/KelocommonTests.exe")
echo "--- the release: SHA256SUMS and $(wc -l <"$release/SHA256SUMS") files, each used from an empty folder"
