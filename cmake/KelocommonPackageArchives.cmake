# Run by CPack after each generator, before the checksums: writes the .zip
# and .tar.gz archives it made (CPACK_PACKAGE_FILES) again so that the same
# files make the same bytes: entries sorted by name, owned by root (uid and
# gid 0, no other owner field), permissions 0644 or, where anyone may run
# the file and for folders, 0755, and with SOURCE_DATE_EPOCH set, every
# entry's time that one; gzip's header without a name or time. It takes
# Python's zipfile and tarfile; without a python3 the archives stay as CPack
# made them.
set(archives "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(file MATCHES "\\.(zip|tar\\.gz)$")
    list(APPEND archives "${file}")
  endif()
endforeach()
if(NOT archives)
  return()
endif()
find_program(KELOCOMMON_PYTHON3 NAMES python3)
if(NOT KELOCOMMON_PYTHON3)
  message(STATUS "kelocommon: no python3: the archives keep CPack's order, owners and times")
  return()
endif()
set(script "${CPACK_PACKAGE_DIRECTORY}/normalize-archive.py")
file(WRITE "${script}" [=[
import gzip, io, os, stat, sys, tarfile, time, zipfile

epoch = os.environ.get("SOURCE_DATE_EPOCH")
epoch = int(epoch) if epoch else None


def permissions(mode, folder):
    return 0o755 if folder or mode & 0o111 else 0o644


def write_zip(path):
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i)) for i in z.infolist()]
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for old, data in sorted(entries, key=lambda e: e[0].filename):
            when = time.gmtime(max(epoch, 315532800))[:6] if epoch is not None else old.date_time
            new = zipfile.ZipInfo(old.filename, date_time=when)
            new.create_system = 3
            folder = old.is_dir()
            kind = stat.S_IFDIR if folder else stat.S_IFREG
            new.external_attr = (kind | permissions(old.external_attr >> 16, folder)) << 16
            if folder:
                new.external_attr |= 0x10
            new.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
            z.writestr(new, data, compresslevel=9)
    return out.getvalue()


def write_tar_gz(path):
    with tarfile.open(path, "r:gz") as t:
        members = t.getmembers()
        data = {m.name: t.extractfile(m).read() for m in members if m.isreg()}
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as g:
        with tarfile.open(fileobj=g, mode="w", format=tarfile.GNU_FORMAT) as t:
            for m in sorted(members, key=lambda m: m.name):
                m.uid = m.gid = 0
                m.uname = m.gname = ""
                if epoch is not None:
                    m.mtime = epoch
                if not m.issym():
                    m.mode = permissions(m.mode, m.isdir())
                t.addfile(m, io.BytesIO(data[m.name]) if m.isreg() else None)
    return out.getvalue()


for path in sys.argv[1:]:
    data = write_zip(path) if path.endswith(".zip") else write_tar_gz(path)
    with open(path, "wb") as f:
        f.write(data)
]=])
execute_process(COMMAND "${KELOCOMMON_PYTHON3}" "${script}" ${archives} RESULT_VARIABLE failed)
file(REMOVE "${script}")
if(failed)
  message(FATAL_ERROR "kelocommon: cannot write ${archives} again")
endif()
