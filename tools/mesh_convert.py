#!/usr/bin/env python3
"""Write an OBJ mesh (v, vt and f lines; polygons fanned) as STL or PLY.

usage: mesh_convert.py IN.obj OUT FORMAT [--colour] [--texture NAME]

FORMAT is stl, stl-ascii, ply-ascii, ply-le or ply-be. --colour gives PLY
vertices a uchar colour that runs from blue at the lowest y to red at the
highest; --texture NAME writes "comment TextureFile NAME" and each face's
texture coordinates as a "texcoord" list. Used for the test fixtures and to
turn the benchmark's big OBJ mesh into the other formats.
"""
import struct
import sys


def read_obj(path):
    verts, coords, faces = [], [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == 'v':
                verts.append(tuple(float(x) for x in w[1:4]))
            elif w[0] == 'vt':
                coords.append(tuple(float(x) for x in w[1:3]))
            elif w[0] == 'f':
                corners = []
                for token in w[1:]:
                    parts = token.split('/')
                    v = int(parts[0])
                    t = int(parts[1]) if len(parts) > 1 and parts[1] else 0
                    corners.append((v - 1 if v > 0 else len(verts) + v,
                                    (t - 1 if t > 0 else len(coords) + t) if t else -1))
                faces.append(corners)
    return verts, coords, faces


def triangles(faces):
    for corners in faces:
        for k in range(1, len(corners) - 1):
            yield corners[0], corners[k], corners[k + 1]


def normal(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = sum(x * x for x in n) ** 0.5 or 1.0
    return tuple(x / length for x in n)


def write_stl(out, verts, faces, ascii_text):
    tris = list(triangles(faces))
    if ascii_text:
        with open(out, 'w') as f:
            f.write('solid mesh\n')
            for t in tris:
                p = [verts[c[0]] for c in t]
                f.write('  facet normal %g %g %g\n    outer loop\n' % normal(*p))
                for q in p:
                    f.write('      vertex %r %r %r\n' % q)
                f.write('    endloop\n  endfacet\n')
            f.write('endsolid mesh\n')
        return
    with open(out, 'wb') as f:
        header = b'solid binary STL written by mesh_convert.py'
        f.write(header.ljust(80, b' '))
        f.write(struct.pack('<I', len(tris)))
        for t in tris:
            p = [verts[c[0]] for c in t]
            f.write(struct.pack('<12fH', *normal(*p), *p[0], *p[1], *p[2], 0))


def write_ply(out, verts, coords, faces, encoding, colour, texture):
    ys = [v[1] for v in verts] or [0.0]
    low, high = min(ys), max(ys)

    def rgb(v):
        s = (v[1] - low) / (high - low) if high > low else 0.5
        return (int(round(255 * s)), 60, int(round(255 * (1 - s))))

    head = ['ply', 'format %s 1.0' % {'ply-ascii': 'ascii', 'ply-le': 'binary_little_endian',
                                        'ply-be': 'binary_big_endian'}[encoding]]
    head.append('comment written by mesh_convert.py')
    if texture:
        head.append('comment TextureFile %s' % texture)
    head += ['element vertex %d' % len(verts), 'property float x', 'property float y', 'property float z']
    if colour:
        head += ['property uchar red', 'property uchar green', 'property uchar blue']
    head += ['element face %d' % len(faces), 'property list uchar int vertex_indices']
    if texture:
        head.append('property list uchar float texcoord')
    head.append('end_header')
    with open(out, 'wb') as f:
        f.write(('\n'.join(head) + '\n').encode())
        order = '<' if encoding == 'ply-le' else '>'
        for v in verts:
            if encoding == 'ply-ascii':
                f.write((' '.join(repr(x) for x in v) + (' %d %d %d' % rgb(v) if colour else '') + '\n').encode())
            else:
                f.write(struct.pack(order + '3f', *v))
                if colour:
                    f.write(struct.pack('3B', *rgb(v)))
        for corners in faces:
            ids = [c[0] for c in corners]
            uv = [x for c in corners for x in (coords[c[1]] if c[1] >= 0 else (0.0, 0.0))]
            if encoding == 'ply-ascii':
                text = '%d %s' % (len(ids), ' '.join(str(i) for i in ids))
                if texture:
                    text += ' %d %s' % (len(uv), ' '.join(repr(x) for x in uv))
                f.write((text + '\n').encode())
            else:
                f.write(struct.pack(order + 'B%di' % len(ids), len(ids), *ids))
                if texture:
                    f.write(struct.pack(order + 'B%df' % len(uv), len(uv), *uv))


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, out, fmt = argv[1:4]
    colour = '--colour' in argv
    texture = argv[argv.index('--texture') + 1] if '--texture' in argv else None
    verts, coords, faces = read_obj(source)
    if fmt in ('stl', 'stl-ascii'):
        write_stl(out, verts, faces, fmt == 'stl-ascii')
    elif fmt in ('ply-ascii', 'ply-le', 'ply-be'):
        write_ply(out, verts, coords, faces, fmt, colour, texture)
    else:
        sys.exit('unknown format ' + fmt)


if __name__ == '__main__':
    main(sys.argv)
