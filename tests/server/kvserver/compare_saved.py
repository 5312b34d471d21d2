#!/usr/bin/env python3
"""Compares two saved configuration files.

Usage: compare_saved.py FIRST SECOND

Reads both with ElementTree (as Latin-1) and prints, for each, the outline
walked in document order: every element's tag with the attributes that a
second server keeps (the CONFIGURATION head and the ids, global ids and
their rewrites, the configuration attributes, birth places, authors and
times are left out), META attributes by name and value, CONTENT as its
text. Prints "same" when the two walks agree, else both walks.
"""
import sys
import xml.etree.ElementTree as ET

SKIP_META = {'GOid', 'GDest', 'ZR_Configuration', 'ZR_ConfigurationVersion', 'ZR_BirthPlaceID',
             'ObjectID', 'Author', 'TimeCreated', 'TimeModified', 'Path', 'Parent', 'ZR_Checksum',
             'ZR_VersionOwner', 'ZR_VersionTime', 'ZR_Owner'}
KEEP_ATTRS = {'MAJOR', 'MINOR', 'SIZE', 'TYPE', 'NAME'}


def walk(path):
    root = ET.fromstring(open(path, 'rb').read().decode('latin-1'))
    outline = root.find('OUTLINE')
    lines = []

    def visit(e, depth):
        if e.tag in ('PARENTS', 'ANCHORS', 'CHILD_CONTAINERS', 'CHILD_DOCUMENTS', 'LINKED'):
            return
        if e.tag == 'ATTRIBUTE':
            if e.get('NAME') not in SKIP_META:
                lines.append('  ' * depth + 'A %s=%s' % (e.get('NAME'), e.get('VALUE')))
            return
        attrs = ' '.join('%s=%s' % (k, e.get(k)) for k in sorted(e.keys()) if k in KEEP_ATTRS)
        text = (e.text or '').strip() if e.tag == 'CONTENT' else ''
        lines.append('  ' * depth + e.tag + (' ' + attrs if attrs else '') +
                     (' ' + text if text else ''))
        for c in e:
            visit(c, depth + 1)

    if outline is not None:
        for e in outline:
            visit(e, 0)
    return lines


first, second = walk(sys.argv[1]), walk(sys.argv[2])
if first == second:
    print('same')
else:
    print('\n'.join(first))
    print('----')
    print('\n'.join(second))
