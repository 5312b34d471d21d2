#!/usr/bin/env python3
"""Prints the events of an XML file as expat reports them.

Usage: expat_events.py FILE

The file is read as ISO-8859-1 and fed to expat in pieces of 4096 bytes.
One line per event: "S", the tag and " NAME=VALUE" per attribute in byte
order of the names; "E" and the tag; "T" and the text of the element
between two tag events, joined, without line feeds, when it is not empty.
Attribute names and values and texts are written in hexadecimal bytes.
"""
import sys
import xml.parsers.expat

out = []
text = []


def flush():
    t = ''.join(text).replace('\n', '')
    del text[:]
    if t:
        out.append('T ' + t.encode('latin-1').hex())


def start(name, attrs):
    flush()
    items = sorted((k.encode('latin-1'), v.encode('latin-1')) for k, v in attrs.items())
    out.append('S ' + name + ''.join(' %s=%s' % (k.hex(), v.hex()) for k, v in items))


def end(name):
    flush()
    out.append('E ' + name)


parser = xml.parsers.expat.ParserCreate(encoding='ISO-8859-1')
parser.StartElementHandler = start
parser.EndElementHandler = end
parser.CharacterDataHandler = text.append
with open(sys.argv[1], 'rb') as f:
    data = f.read()
for at in range(0, len(data), 4096):
    parser.Parse(data[at:at + 4096], False)
parser.Parse(b'', True)
flush()
sys.stdout.write(''.join(line + '\n' for line in out))
