#!/usr/bin/env python3
"""Rewrites a MinGW build's compile commands for clang-tidy: clang++ for the MinGW target, with
the cross compiler's C++ and C headers in place of the host's and clang's own built-in headers
in place of GCC's, and without the GCC-only options clang does not take.

Usage: mingw_tidy_db.py SOURCE-DB OUT-DIR TRIPLE"""
import json, os, re, subprocess, sys

src, outdir, triple = sys.argv[1:4]
gxx = triple + '-g++-posix'
out = subprocess.run([gxx, '-xc++', '-E', '-v', '-'], input='', capture_output=True, text=True).stderr
dirs = out.split('#include <...> search starts here:\n')[1].split('End of search list.')[0].split()
res = subprocess.run(['clang++', '-print-resource-dir'], capture_output=True, text=True).stdout.strip()
inc = ['-nostdinc', '-isystem', res + '/include']
for d in map(os.path.realpath, dirs):
    if re.search(r'/lib/gcc/[^/]+/[^/]+/include(-fixed)?$', d): continue
    inc += ['-isystem', d]
db = json.load(open(src))
for e in db:
    args = e['command'].split(' ', 1)[1].replace('-fno-keep-inline-dllexport', '')
    e['command'] = ' '.join(['clang++', '--target=' + triple] + inc) + ' ' + args
os.makedirs(outdir, exist_ok=True)
json.dump(db, open(os.path.join(outdir, 'compile_commands.json'), 'w'), indent=1)
