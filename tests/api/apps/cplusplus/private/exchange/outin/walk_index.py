#!/usr/bin/env python3
"""Walks one trailer index of an exchange file as a direct reader does.

Usage: walk_index.py FILE INDEX_OFFSET ROOT_OFFSET INDEX_SIZE KEYS_FILE

Offsets and size are hexadecimal, as the REFERENCE element gives them;
KEYS_FILE holds every inserted key, one a line. From ROOT_OFFSET it reads
one line (the first line of the 256 bytes there), splits it into key,
value, left and right, and follows the child offsets. It checks that every
node line of the index is visited exactly once, that the subtrees keep
their order (no greater key left of a node, no smaller key right of it:
rotations may move an equal key to either side), that the index
ends exactly where INDEX_SIZE says, and that every key is found by a
search from the root. Prints "nodes=N height=H" and exits 0, or names the
first fault and exits 1.
"""
import sys


def fail(text):
    print(text)
    sys.exit(1)


def main():
    path, index_offset, root_offset, size, keys_path = sys.argv[1:6]
    index_offset, root_offset, size = (int(v, 16) for v in (index_offset, root_offset, size))
    data = open(path, 'rb').read()
    if not data.startswith(b'<INDEX ', index_offset):
        fail('no INDEX start tag at INDEX_OFFSET')
    end = index_offset + size
    if not data.startswith(b'</INDEX>\n', end):
        fail('INDEX_SIZE does not reach the end tag')
    first = data.index(b'\n', index_offset) + 1
    lines = set()
    at = first
    while at < end:
        lines.add(at)
        at = data.index(b'\n', at) + 1
    if at != end:
        fail('the last node line does not end at INDEX_SIZE')

    def read(offset):
        if offset not in lines:
            fail('offset %x is not a node line' % offset)
        line = data[offset:offset + 256].split(b'\n', 1)[0]
        key, value, left, right = line.rsplit(b' ', 3)
        return key, int(left, 16), int(right, 16)

    nodes = {}
    height = 0
    # (offset, depth, lower bound, upper bound), both inclusive
    stack = [(root_offset, 1, None, None)]
    while stack:
        offset, depth, low, high = stack.pop()
        if offset in nodes:
            fail('node line %x visited twice' % offset)
        key, left, right = read(offset)
        if (low is not None and key < low) or (high is not None and high < key):
            fail('key %r out of order' % key)
        nodes[offset] = (key, left, right)
        height = max(height, depth)
        if left:
            stack.append((left, depth + 1, low, key))
        if right:
            stack.append((right, depth + 1, key, high))
    if set(nodes) != lines:
        fail('%d node lines, %d reached from the root' % (len(lines), len(nodes)))

    for key in open(keys_path, 'rb').read().split(b'\n'):
        if not key:
            continue
        offset = root_offset
        while True:
            if not offset:
                fail('key %r not found' % key)
            here, left, right = nodes[offset]
            if key == here:
                break
            offset = left if key < here else right
    print('nodes=%d height=%d' % (len(nodes), height))


main()
