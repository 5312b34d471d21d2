#!/usr/bin/env python3
"""Reads an exchange file with ElementTree, as Latin-1.

Usage: check_fixture.py FILE

Prints one line per element in document order: "E", the tag, and the
attribute names in the order the file gives them; and for every ATTRIBUTE
and A element "V", then its NAME and VALUE (or N and V) as hexadecimal
bytes. Exits 1 when the attribute names of an element are not in byte
order.
"""
import sys
import xml.etree.ElementTree as ET

parser = ET.XMLParser(encoding='iso-8859-1')
root = ET.parse(sys.argv[1], parser=parser).getroot()
status = 0
for element in root.iter():
    names = list(element.attrib)
    print('E %s %s' % (element.tag, ' '.join(names)))
    if [n.encode('latin-1') for n in names] != sorted(n.encode('latin-1') for n in names):
        print('attributes of %s out of order' % element.tag)
        status = 1
    if element.tag in ('ATTRIBUTE', 'A'):
        n, v = ('NAME', 'VALUE') if element.tag == 'ATTRIBUTE' else ('N', 'V')
        print('V %s %s' % (element.get(n, '').encode('latin-1').hex(),
                           element.get(v, '').encode('latin-1').hex()))
sys.exit(status)
