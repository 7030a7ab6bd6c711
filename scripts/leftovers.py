#!/usr/bin/env python3
"""What a test run left behind: a file system still mounted in the build
tree, a process of the run still running from it, in it or with a file of it
open, or a new file in a folder of the sources the tests read their data
from. A run leaves the machine as it found it; this says where it did not.

    scripts/leftovers.py --mark BUILD [DATA_FOLDER...]    before the tests
    scripts/leftovers.py --check BUILD [DATA_FOLDER...]   after them
    scripts/leftovers.py --self-test SCRATCH

A process is the run's when it carries QUILLARY_TEST_RUN=BUILD in its
environment, which CTest gives every test and which whatever a test starts
inherits, and when no ctest is among its parents (under one it is a test
still running, of this run or of another in the same tree). A contributor's
shells, pipes (`ctest | tail`, `ctest | tee log`), `tail -f` of a log and
editors carry none, whatever they have open. A process that empties its
environment is not told apart; the tests start none such.

The kernel keeps no record of which process wrote a file, so a file is the
run's by where it lies: the mark lists the files of the DATA_FOLDERs (the
fixtures, samples and templates the tests open, beside which the program
under test would write), and a file there that is not on that list, nor
ignored by git, was written during the run. The rest of the sources (code,
help pages, notes) is where contributors write while tests run, and is not
looked at; a file saved into a data folder during a run is taken for the
run's.

--check fails naming each leftover; it waits a little for processes that
are ending and mounts that are being released before it counts them.
--self-test plays a contributor's habits and a test's leftovers in SCRATCH
and fails unless the first pass and each of the second is named.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

STAMP = 'leftovers.stamp'
RUN_VARIABLE = 'QUILLARY_TEST_RUN'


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


def parent_and_name(pid):
    with open(f'/proc/{pid}/stat') as f:
        text = f.read()
    name = text[text.index('(') + 1:text.rindex(')')]
    return int(text.rsplit(')', 1)[1].split()[1]), name


def ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            pid = parent_and_name(pid)[0]
        except (OSError, ValueError, IndexError):
            break
    return pids


def under_ctest(pid):
    """A test still running: a ctest is among its parents. A leftover has
    lost its test and its ctest long since."""
    try:
        while pid > 1:
            pid, name = parent_and_name(pid)
            if name == 'ctest':
                return True
    except (OSError, ValueError, IndexError):
        pass
    return False


def of_the_run(pid, build):
    """Whether the process carries the run's variable for this build tree;
    one whose environment cannot be read (another user's) does not."""
    try:
        with open(f'/proc/{pid}/environ', 'rb') as f:
            entries = f.read().split(b'\0')
    except OSError:
        return False
    prefix = RUN_VARIABLE.encode() + b'='
    for entry in entries:
        if entry.startswith(prefix):
            value = os.fsdecode(entry[len(prefix):])
            return bool(value) and os.path.realpath(value) == build
    return False


def processes_in(folder):
    """Processes of the run that run from the folder, in it, or hold a file
    of it open."""
    found, mine = [], ancestors()
    for name in os.listdir('/proc'):
        if not name.isdigit() or int(name) in mine:
            continue
        base = f'/proc/{name}'
        try:
            if not of_the_run(name, folder) or under_ctest(int(name)):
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


def files_of(folders):
    """The files below the folders that git does not ignore (all of them
    outside a git checkout), as absolute paths."""
    found = set()
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            dirs[:] = [d for d in dirs if d != '.git']
            found.update(os.path.join(root, n) for n in names)
    if not found:
        return found
    try:
        run = subprocess.run(['git', '-C', folders[0], 'check-ignore', '--stdin', '-z'],
                             input='\0'.join(sorted(found)).encode(), capture_output=True)
    except OSError:
        return found
    if run.returncode in (0, 1):    # 1: nothing ignored
        found -= set(os.fsdecode(p) for p in run.stdout.split(b'\0') if p)
    return found


def written_into(folders, listed):
    """Files of the data folders not on the mark's list."""
    return [f'file {path}' for path in sorted(files_of(folders) - listed)]


def leftovers(build, folders, listed):
    found = [f'mount {m}' for m in mounts_below(build)] + processes_in(build)
    if listed is not None:
        found += written_into(folders, listed)
    return found


def check(build, folders, listed, wait=10.0):
    # A server or a FUSE daemon may still be ending after its test.
    deadline = time.time() + wait
    while True:
        found = leftovers(build, folders, listed)
        if not found or time.time() > deadline:
            return found
        time.sleep(0.2)


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == '--self-test':
        return self_test(os.path.realpath(args[1]))
    if len(args) < 2 or args[0] not in ('--mark', '--check'):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.realpath(args[1])
    folders = [os.path.realpath(f) for f in args[2:] if os.path.isdir(f)]
    stamp = os.path.join(build, STAMP)
    if args[0] == '--mark':
        with open(stamp, 'w') as f:
            json.dump({'files': sorted(files_of(folders))}, f)
        # What an earlier run left is told at once; the check after this run
        # names it again, as it is still there.
        for item in leftovers(build, folders, None):
            print(f'left by an earlier run: {item}', file=sys.stderr)
        return 0
    try:
        with open(stamp) as f:
            listed = set(json.load(f)['files'])
    except (OSError, ValueError, KeyError, TypeError):
        listed = None
        print(f'no list of the data folders\' files in {stamp} (the mark did not run): '
              'new files there are not looked for', file=sys.stderr)
    found = check(build, folders, listed)
    for item in found:
        print(f'left behind: {item}', file=sys.stderr)
    print(f'{len(found)} left behind in {build}' if found else f'nothing left behind in {build}')
    return 1 if found else 0


# ---- self-test ----------------------------------------------------------

def self_test(scratch):
    """A scratch build and source tree; a contributor's habits beside a run
    must pass the check, and each of a test's leftovers must fail it, named."""
    shutil.rmtree(scratch, ignore_errors=True)
    build = os.path.join(scratch, 'build')
    source = os.path.join(scratch, 'source')
    data = os.path.join(source, 'tests', 'data')
    log = os.path.join(build, 'Testing', 'Temporary', 'LastTest.log')
    for folder in (os.path.dirname(log), data, os.path.join(source, 'src'), os.path.join(scratch, 'bin')):
        os.makedirs(folder)
    write(log, 'Start testing\n')
    write(os.path.join(data, 'cells.tif'), 'a fixture\n')
    write(os.path.join(data, 'cells.tif.swp'), 'ignored by git\n')
    write(os.path.join(source, '.gitignore'), '*.swp\n')
    if shutil.which('git'):
        subprocess.run(['git', 'init', '-q', source], check=True)
    # Whatever the self-test starts carries this, so it can be ended by id.
    tag = {'QUILLARY_LEFTOVERS_SELF_TEST': scratch}
    contributor = {k: v for k, v in os.environ.items() if k != RUN_VARIABLE} | tag
    test = contributor | {RUN_VARIABLE: build}
    listed = files_of([data])
    failures = []

    def expect(what, wanted):
        """wanted: None for a clean check, else a text each leftover named must hold."""
        found = check(build, [data], listed, wait=0 if wanted else 2.0)
        ok = not found if wanted is None else len(found) == 1 and wanted in found[0]
        print(f'{"ok" if ok else "WRONG"}: {what}' + ('' if ok else f' (found: {found or "nothing"})'))
        if not ok:
            failures.append(what)

    try:
        # A contributor's habits, each started apart from any ctest, as from
        # a shell of their own, in the build folder.
        orphan(['tail', '-f', log], contributor, build)
        orphan(['sh', '-c', 'sleep 600 | tail -4'], contributor, build)
        orphan(['sh', '-c', f'sleep 600 | tee {os.path.join(build, "log")}'], contributor, build)
        write(os.path.join(source, 'src', 'wip_notes.cpp'), 'saved by an editor\n')
        write(os.path.join(data, 'cells.tif.swp'), 'an editor\'s swap file, ignored by git\n')
        # A test still running under its ctest (here a shell of that name).
        os.symlink(shutil.which('sh'), os.path.join(scratch, 'bin', 'ctest'))
        subprocess.Popen([os.path.join(scratch, 'bin', 'ctest'), '-c', 'sleep 600; true'], env=test, cwd=build,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        expect('tail -f of the log, ctest | tail, ctest | tee log, a file saved into the sources, '
               'a test still running under its ctest', None)

        # A test's leftovers, one at a time.
        stray = orphan(['sleep', '600'], test, build)
        expect('a test\'s stray process', f'process {stray} (sleep 600): its cwd')
        end(stray)
        subprocess.run(['sh', '-c', f'echo sidecar > {os.path.join(data, "cells.tif.qix")}'], env=test, check=True)
        expect('a file a test wrote beside a fixture', f'file {os.path.join(data, "cells.tif.qix")}')
        os.remove(os.path.join(data, 'cells.tif.qix'))
        point = os.path.join(build, 'mounted')
        os.makedirs(point)
        how = mount(point, data)
        if how:
            try:
                expect(f'a mount a test left ({how})', f'mount {point}')
            finally:
                unmount(point)
        else:
            print('not run: a mount a test left (neither mount nor bindfs can mount here)')
        expect('the same tree once each leftover is gone', None)
    finally:
        for pid in tagged(scratch):
            end(pid)
    if not failures:
        shutil.rmtree(scratch, ignore_errors=True)
    print('self-test: ' + ('every habit passed and every leftover was named' if not failures
                           else f'{len(failures)} wrong'))
    return 1 if failures else 0


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def orphan(command, env, cwd):
    """Starts command in the background of a shell that ends at once, so it
    has no parent of the self-test's (nor its ctest); returns its id."""
    line = ' '.join("'" + c.replace("'", "'\\''") + "'" for c in command)
    run = subprocess.run(['sh', '-c', f'{line} </dev/null >/dev/null 2>&1 & echo $!'], env=env, cwd=cwd,
                         capture_output=True, text=True, check=True)
    pid = int(run.stdout.strip())
    # Started when its command line is its own (not the shell's copy any more).
    for _ in range(100):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                if f.read().split(b'\0')[0] == command[0].encode():
                    break
        except OSError:
            break
        time.sleep(0.02)
    return pid


def tagged(scratch):
    found = []
    for name in os.listdir('/proc'):
        if name.isdigit() and int(name) != os.getpid():
            try:
                with open(f'/proc/{name}/environ', 'rb') as f:
                    if f'QUILLARY_LEFTOVERS_SELF_TEST={scratch}'.encode() in f.read().split(b'\0'):
                        found.append(int(name))
            except OSError:
                pass
    return found


def end(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        return
    for _ in range(250):
        try:
            with open(f'/proc/{pid}/stat') as f:
                if f.read().rsplit(')', 1)[1].split()[0] == 'Z':
                    return  # ended; its parent reaps it
        except OSError:
            return
        time.sleep(0.02)


def mount(point, what):
    """Mounts something at point as a test might: tmpfs as root, else
    bindfs through FUSE. Returns how, or None when neither can."""
    if os.geteuid() == 0 and subprocess.run(['mount', '-t', 'tmpfs', 'tmpfs', point],
                                            capture_output=True).returncode == 0:
        return 'tmpfs'
    if shutil.which('bindfs') and subprocess.run(['bindfs', what, point], capture_output=True).returncode == 0:
        return 'bindfs'
    return None


def unmount(point):
    for command in (['umount', point], ['fusermount3', '-u', point], ['fusermount', '-u', point]):
        try:
            if subprocess.run(command, capture_output=True).returncode == 0:
                return
        except OSError:
            pass


if __name__ == '__main__':
    sys.exit(main())
