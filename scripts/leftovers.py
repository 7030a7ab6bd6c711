#!/usr/bin/env python3
"""What a test run left behind in a build tree: a file system still mounted
in it, a process still running from it, in it or with a file of it open, or
a file the run wrote into the source tree. A run leaves the machine as it
found it; this says where it did not.

    scripts/leftovers.py --mark BUILD        before the tests (notes the time)
    scripts/leftovers.py --check BUILD [SOURCE]

--check fails naming each leftover; it waits a little for processes that
are ending and mounts that are being released before it counts them.
"""
import os
import subprocess
import sys
import time

STAMP = 'leftovers.stamp'


def unescape(field):
    # /proc/self/mountinfo writes space, tab, newline and backslash as \ooo.
    out, i = '', 0
    while i < len(field):
        if field[i] == '\\' and i + 4 <= len(field) and field[i + 1:i + 4].isdigit():
            out += chr(int(field[i + 1:i + 4], 8))
            i += 4
        else:
            out += field[i]
            i += 1
    return out


def below(path, folder):
    return path == folder or path.startswith(folder.rstrip('/') + '/')


def mounts_below(folder):
    found = []
    with open('/proc/self/mountinfo', encoding='utf-8', errors='replace') as f:
        for line in f:
            fields = line.split(' ')
            point = unescape(fields[4])
            if below(point, folder):
                source = line.split(' - ', 1)[1].split(' ')
                found.append(f'{point} ({source[0]} from {source[1]})')
    return found


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open(f'/proc/{pid}/stat') as f:
                pid = int(f.read().rsplit(')', 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return pids


def parent_and_name(pid):
    with open(f'/proc/{pid}/stat') as f:
        text = f.read()
    name = text[text.index('(') + 1:text.rindex(')')]
    return int(text.rsplit(')', 1)[1].split()[1]), name


def of_a_build(pid):
    """A compiler or the like of a build running beside the tests: a
    leftover of the run has lost its parents long since."""
    try:
        while pid > 1:
            pid, name = parent_and_name(pid)
            if name in ('ninja', 'make', 'gmake'):
                return True
    except (OSError, ValueError, IndexError):
        pass
    return False


def boot_time():
    with open('/proc/stat') as f:
        for line in f:
            if line.startswith('btime '):
                return int(line.split()[1])
    return 0


def started(pid, booted):
    with open(f'/proc/{pid}/stat') as f:
        ticks = int(f.read().rsplit(')', 1)[1].split()[19])
    return booted + ticks / os.sysconf('SC_CLK_TCK')


def processes_in(folder, since):
    """Processes started since the mark (a shell left in the folder is no
    leftover of the run) that run from the folder, in it, or hold a file of
    it open."""
    found, mine, booted = [], ancestors(), boot_time()
    for name in os.listdir('/proc'):
        if not name.isdigit() or int(name) in mine:
            continue
        base = f'/proc/{name}'
        try:
            # Whole seconds: boot time is given in them.
            if started(name, booted) < since - 1 or of_a_build(int(name)):
                continue
            with open(f'{base}/cmdline', 'rb') as f:
                command = f.read().replace(b'\0', b' ').decode(errors='replace').strip()
            if not command:
                continue    # a kernel thread, or one that is ending
            why = []
            for link in ('exe', 'cwd'):
                try:
                    if below(os.readlink(f'{base}/{link}'), folder):
                        why.append(f'its {link}')
                except OSError:
                    pass
            if folder in command:
                why.append('its command line')
            try:
                for fd in os.listdir(f'{base}/fd'):
                    try:
                        target = os.readlink(f'{base}/fd/{fd}')
                    except OSError:
                        continue
                    if below(target, folder):
                        why.append(f'an open file, {target}')
                        break
            except OSError:
                pass
            if why:
                found.append(f'process {name} ({command[:160]}): {", ".join(why)}')
        except (OSError, ValueError, IndexError):
            continue    # gone meanwhile
    return found


def written_into(source, since):
    """Files the run left in the source tree: untracked files not ignored,
    written since the mark."""
    try:
        run = subprocess.run(['git', '-C', source, 'ls-files', '--others', '--exclude-standard', '-z'],
                             capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return []   # no git checkout: nothing to tell new files from old
    found = []
    for rel in run.stdout.decode(errors='replace').split('\0'):
        path = os.path.join(source, rel)
        try:
            if rel and os.lstat(path).st_mtime >= since:
                found.append(f'file {path}')
        except OSError:
            pass
    return found


def leftovers(build, source, since):
    found = [f'mount {m}' for m in mounts_below(build)] + processes_in(build, since)
    if source:
        found += written_into(source, since)
    return found


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] not in ('--mark', '--check'):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.realpath(args[1])
    stamp = os.path.join(build, STAMP)
    if args[0] == '--mark':
        with open(stamp, 'w') as f:
            f.write(f'{time.time()}\n')
        # What an earlier run left is told at once; the check after this run
        # names it again, as it is still there.
        for item in leftovers(build, None, 0):
            print(f'left by an earlier run: {item}', file=sys.stderr)
        return 0
    source = os.path.realpath(args[2]) if len(args) > 2 else None
    try:
        with open(stamp) as f:
            since = float(f.read())
    except (OSError, ValueError):
        since = time.time()
    # A server or a FUSE daemon may still be ending after its test.
    deadline = time.time() + 10
    while True:
        found = leftovers(build, source, since)
        if not found or time.time() > deadline:
            break
        time.sleep(0.2)
    for item in found:
        print(f'left behind: {item}', file=sys.stderr)
    print(f'{len(found)} left behind in {build}' if found else f'nothing left behind in {build}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
