#!/usr/bin/python3
"""stallfs: a pass-through FUSE file system that can stop answering.

    stallfs.py BACKING MOUNTPOINT CONTROL_SOCKET
    stallfs.py --check            exits 0 when fusepy can be loaded

Mounts BACKING on MOUNTPOINT and serves it unchanged until told otherwise on
CONTROL_SOCKET, a UNIX stream socket it creates before mounting. Each
connection carries one command line and gets one answer line:

    stop          every file system call blocks, as on a dead NFS server
    resume        back to normal; the calls that were blocked go on
    normal        the same as resume
    fail ERRNO    every call fails with ERRNO, a name (EIO, ENOTCONN, ESTALE)
                  or a number; calls blocked by stop fail with it too
    blocked       answers the number of calls now waiting for a resume
    ready         answers 1 once the kernel has started the file system

Answers are "ok" (followed by a value for blocked and ready) or
"error TEXT". For example:

    echo stop | socat - UNIX-CONNECT:/tmp/x/control.sock

All calls honour the mode, the ones a file explorer makes (getattr, readdir,
open, read, statfs, readlink, access, ...) as well as writes. The mount has
no attribute, entry or page caching, so every call reaches this process. It
is multithreaded: the control socket keeps answering while calls are
blocked, and calls on open files block side by side. The kernel lets only one
lookup or directory read at a time into a folder of this file system (libfuse
2 does not offer parallel directory calls): while one waits, a second stat in
that folder waits in the kernel and is not counted by blocked. The file system
ends when MOUNTPOINT is unmounted.
"""

import errno
import os
import socket
import sys
import threading

try:
    import fusepy
except ImportError as e:  # Debian names the module fusepy, others fuse
    try:
        import fuse as fusepy
    except ImportError:
        sys.exit(f"stallfs: python3-fusepy is not installed ({e})")

if len(sys.argv) == 2 and sys.argv[1] == "--check":
    sys.exit(0)

# Names are passed through as bytes: latin-1 maps every byte to one code point
# and back, so names that are not UTF-8 survive the round trip.
cNameEncoding = "latin-1"


class TGate:
    """The mode every call passes through before it touches the backing folder."""

    def __init__(self):
        self.FCond = threading.Condition()
        self.FStopped = False
        self.FErrno = 0
        self.FBlocked = 0
        self.FReady = False

    def Pass(self):
        with self.FCond:
            if self.FStopped:
                self.FBlocked += 1
                try:
                    while self.FStopped:
                        self.FCond.wait()
                finally:
                    self.FBlocked -= 1
            if self.FErrno:
                raise fusepy.FuseOSError(self.FErrno)

    def Set(self, stopped, err):
        with self.FCond:
            self.FStopped = stopped
            self.FErrno = err
            self.FCond.notify_all()

    def Blocked(self):
        with self.FCond:
            return self.FBlocked


def ParseErrno(text):
    if text.isdigit():
        value = int(text)
    else:
        value = getattr(errno, text.upper(), 0)
    if value <= 0 or value >= 512:
        raise ValueError(f"not an errno: {text}")
    return value


def Command(gate, line):
    words = line.split()
    if not words:
        return "error empty command"
    verb, args = words[0].lower(), words[1:]
    if verb == "stop" and not args:
        gate.Set(True, 0)
    elif verb in ("resume", "normal") and not args:
        gate.Set(False, 0)
    elif verb == "fail" and len(args) == 1:
        try:
            gate.Set(False, ParseErrno(args[0]))
        except ValueError as e:
            return f"error {e}"
    elif verb == "blocked" and not args:
        return f"ok {gate.Blocked()}"
    elif verb == "ready" and not args:
        return f"ok {int(gate.FReady)}"
    else:
        return f"error unknown command: {line.strip()}"
    return "ok"


def ServeControl(gate, server):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return  # closed: the file system has ended
        with conn:
            try:
                conn.settimeout(10)
                data = b""
                while b"\n" not in data:
                    chunk = conn.recv(256)
                    if not chunk:
                        break
                    data += chunk
                answer = Command(gate, data.decode("ascii", "replace"))
                conn.sendall(answer.encode("ascii") + b"\n")
            except OSError:
                pass  # the client went away; the next one is served


class TStallFs(fusepy.Operations):
    use_ns = True

    def __init__(self, backing, gate):
        self.FRoot = os.fsencode(os.path.realpath(backing))
        self.FGate = gate

    def __call__(self, op, *args):
        if op not in ("init", "destroy"):
            self.FGate.Pass()
        return super().__call__(op, *args)

    def Real(self, path):
        return self.FRoot + path.encode(cNameEncoding)

    def init(self, path):
        self.FGate.FReady = True

    # Reading

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self.Real(path))
        attrs = {k: getattr(st, k) for k in ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid",
                                               "st_size", "st_blocks", "st_rdev")}
        for k in ("st_atime", "st_mtime", "st_ctime"):
            attrs[k] = getattr(st, k + "_ns")
        return attrs

    def access(self, path, amode):
        if not os.access(self.Real(path), amode, follow_symlinks=False):
            raise fusepy.FuseOSError(errno.EACCES)

    def readlink(self, path):
        return os.readlink(self.Real(path)).decode(cNameEncoding)

    def opendir(self, path):
        if not os.path.isdir(self.Real(path)):
            raise fusepy.FuseOSError(errno.ENOTDIR)
        return 0

    def readdir(self, path, fh):
        names = [n.decode(cNameEncoding) for n in os.listdir(self.Real(path))]
        return [".", ".."] + names

    def releasedir(self, path, fh):
        return 0

    def statfs(self, path):
        sv = os.statvfs(self.Real(path))
        return {k: getattr(sv, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                             "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}

    def open(self, path, flags):
        return os.open(self.Real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    # Writing

    def create(self, path, mode, fi=None):
        return os.open(self.Real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.Real(path), length)

    def fsync(self, path, datasync, fh):
        os.fdatasync(fh) if datasync else os.fsync(fh)

    def mkdir(self, path, mode):
        os.mkdir(self.Real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.Real(path))

    def unlink(self, path):
        os.unlink(self.Real(path))

    def rename(self, old, new):
        os.rename(self.Real(old), self.Real(new))

    def symlink(self, target, source):
        os.symlink(source.encode(cNameEncoding), self.Real(target))

    def link(self, target, source):
        os.link(self.Real(source), self.Real(target))

    def chmod(self, path, mode):
        os.chmod(self.Real(path), mode, follow_symlinks=False)

    def chown(self, path, uid, gid):
        os.chown(self.Real(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        os.utime(self.Real(path), ns=times, follow_symlinks=False)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    backing, mountpoint, control = sys.argv[1:]
    gate = TGate()

    # The control socket exists before the mount, so that whoever sees the
    # mount can steer it.
    if os.path.exists(control):
        os.unlink(control)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(control)
    server.listen(16)
    threading.Thread(target=ServeControl, args=(gate, server), daemon=True).start()

    try:
        fusepy.FUSE(TStallFs(backing, gate), mountpoint, encoding=cNameEncoding,
                    foreground=True, nothreads=False,
                    fsname="stallfs", subtype="stallfs", use_ino=True, direct_io=True,
                    attr_timeout=0, entry_timeout=0, negative_timeout=0)
    except RuntimeError as e:
        sys.exit(f"stallfs: mounting {mountpoint} failed ({e})")
    finally:
        server.close()
        try:
            os.unlink(control)
        except OSError:
            pass


if __name__ == "__main__":
    main()
