#!/usr/bin/env python3
"""Checks the layout of a saved configuration file.

Usage: check_saved.py FILE

Reads the file with ElementTree (as Latin-1) and prints, one per line:
"TOP" and the children of ZRX; "CONF" and the children of CONFIGURATION;
"REF" and each REFERENCE NAME in order; "ROOTVERSION" and every
ZR_ConfigurationVersion value with the GOID of its VERSION; "NOCONF" and
the GOID of every VERSION that lacks ZR_Configuration in its META; and, for
every HISTORY_OBJECT and CONTENT, "H" with TIMECREATED and LINKEDVERSION or
"C" with TYPE, unescaped by the parser.
"""
import sys
import xml.etree.ElementTree as ET

text = open(sys.argv[1], 'rb').read()
if not text.startswith(b'<?xml version="1.0"?>\n<ZRX>\n'):
    print('bad head')
root = ET.fromstring(text.decode('latin-1'))
print('TOP', ' '.join(c.tag for c in root))
conf = root.find('CONFIGURATION')
print('CONF', ' '.join(c.tag for c in conf))
for ref in root.iter('REFERENCE'):
    print('REF', ref.get('NAME'))
for version in root.iter('VERSION'):
    meta = version.find('META')
    if meta is None:
        continue
    names = [a.get('NAME') for a in meta.iter('ATTRIBUTE')]
    for a in meta.iter('ATTRIBUTE'):
        if a.get('NAME') == 'ZR_ConfigurationVersion':
            print('ROOTVERSION', version.get('GOID'), a.get('VALUE'))
    if 'ZR_Configuration' not in names:
        print('NOCONF', version.get('GOID'))
for h in root.iter('HISTORY_OBJECT'):
    print('H', h.get('GOID'), h.get('MAJOR'), h.get('MINOR'), repr(h.get('TIMECREATED')),
          repr(h.get('LINKEDVERSION')))
for c in root.iter('CONTENT'):
    print('C', c.get('SIZE'), repr(c.get('TYPE')))
