#!/usr/bin/env python3
"""Write softview's sample models and textures into a directory.

    python3 tools/make_assets.py assets

Output is deterministic (fixed seeds, fixed number formatting), so running
the script again reproduces the committed files byte for byte.

Conventions of the viewer that the geometry below follows:
  * +y is drawn downwards on screen, so "up" in these models is -y.
  * A triangle is drawn only when its right-hand-rule normal
    cross(b - a, c - a) points out of the solid; every face is wound so.
  * Texture u runs left to right, v runs from the bottom row (v = 0) to the
    top row (v = 1); the sampled texel is column trunc(u * (W - 1)),
    row trunc((1 - v) * (H - 1)), after each corner is pulled 2% towards the
    triangle's mean coordinate.
Before anything is written every model is checked against these rules.
"""
import colorsys
import math
import os
import random
import sys

UP = (0.0, -1.0, 0.0)
MAX_RADIUS = 1.5        # every vertex stays this close to the origin
UV_PULL = 0.02          # how far the viewer pulls corners towards the mean


# --- small vector helpers -------------------------------------------------

def add(a, b): return tuple(x + y for x, y in zip(a, b))
def sub(a, b): return tuple(x - y for x, y in zip(a, b))
def mul(a, k): return tuple(x * k for x in a)
def dot(a, b): return sum(x * y for x, y in zip(a, b))
def length(a): return math.sqrt(dot(a, a))
def unit(a): return mul(a, 1.0 / length(a))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1],
            a[2] * b[0] - a[0] * b[2],
            a[0] * b[1] - a[1] * b[0])


def num(x):
    """Format like an exporter does, never printing '-0.000000'."""
    return "%.6f" % (round(x, 6) + 0.0)


# --- meshes and the OBJ writer --------------------------------------------

class Mesh:
    """Polygons with shared, de-duplicated v / vt / vn records."""

    def __init__(self, name, texture, texture_size, comment):
        self.name, self.texture, self.comment = name, texture, comment
        self.texture_size = texture_size
        self.lists = {"v": [], "vt": [], "vn": []}
        self.lookup = {}
        self.faces = []     # (corners [(vi, ti, ni)], texel region or None)

    def _index(self, kind, values):
        key = (kind,) + tuple(num(x) for x in values)
        if key not in self.lookup:
            self.lists[kind].append(tuple(values))
            self.lookup[key] = len(self.lists[kind]) - 1
        return self.lookup[key]

    def face(self, points, uvs, region=None):
        """Add a flat convex polygon; region = (col0, row0, col1, row1) is
        the block of texels the face is allowed to sample (atlas tiles)."""
        normal = unit(cross(sub(points[1], points[0]), sub(points[2], points[0])))
        ni = self._index("vn", normal)
        corners = [(self._index("v", p), self._index("vt", uv), ni)
                   for p, uv in zip(points, uvs)]
        self.faces.append((corners, region))

    def quad(self, centre, normal, up, half_w, half_h, rect, region=None):
        """Rectangle facing `normal`, seen from outside with `up` at the top
        and the texture rectangle rect = (u0, v0, u1, v1) unmirrored."""
        right = cross(up, normal)
        r, u = mul(right, half_w), mul(up, half_h)
        u0, v0, u1, v1 = rect
        points = [add(centre, add(mul(r, -1), mul(u, -1))),   # bottom left
                  add(centre, sub(r, u)),                     # bottom right
                  add(centre, add(r, u)),                     # top right
                  add(centre, sub(u, r))]                     # top left
        self.face(points, [(u0, v0), (u1, v0), (u1, v1), (u0, v1)], region)

    def triangles(self):
        """Fan-split every polygon from its first corner, as the viewer does."""
        for corners, region in self.faces:
            for i in range(1, len(corners) - 1):
                yield (corners[0], corners[i], corners[i + 1]), region


def write_obj(path, mesh):
    v, vt, vn = mesh.lists["v"], mesh.lists["vt"], mesh.lists["vn"]
    lines = ["# softview sample model: %s" % mesh.comment,
             "# texture: %s" % mesh.texture,
             "# %d vertices, %d faces" % (len(v), len(mesh.faces)),
             "o %s" % mesh.name]
    lines += ["v %s %s %s" % tuple(map(num, p)) for p in v]
    lines += ["vt %s %s" % tuple(map(num, t)) for t in vt]
    lines += ["vn %s %s %s" % tuple(map(num, n)) for n in vn]
    lines.append("s off")
    for corners, _ in mesh.faces:
        lines.append("f " + " ".join("%d/%d/%d" % (a + 1, b + 1, c + 1)
                                     for a, b, c in corners))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def check(mesh):
    """Stop with an error if the mesh would render wrongly in the viewer."""
    def fail(msg):
        sys.exit("make_assets: %s: %s" % (mesh.name, msg))

    pos, uvs = mesh.lists["v"], mesh.lists["vt"]
    centre = mul(tuple(map(sum, zip(*pos))), 1.0 / len(pos))
    if length(centre) > 0.5:
        fail("model is not centred on the origin")
    for p in pos:
        if length(p) > MAX_RADIUS:
            fail("vertex %s lies outside radius %.1f" % (p, MAX_RADIUS))
    for t in uvs:
        if not all(0.0 <= x <= 1.0 for x in t):
            fail("texture coordinate %s outside [0, 1]" % (t,))

    # Closed surface, consistently wound: every edge is walked once each way.
    edges = set()
    for corners, _ in mesh.faces:
        for i in range(len(corners)):
            e = (corners[i][0], corners[(i + 1) % len(corners)][0])
            if e in edges:
                fail("edge %s used twice in the same direction" % (e,))
            edges.add(e)
    if any((b, a) not in edges for a, b in edges):
        fail("surface is not closed")

    w, h = mesh.texture_size
    for tri, region in mesh.triangles():
        a, b, c = (pos[k[0]] for k in tri)
        ta, tb, tc = (uvs[k[1]] for k in tri)
        n = cross(sub(b, a), sub(c, a))
        middle = mul(add(add(a, b), c), 1.0 / 3)
        if dot(n, sub(middle, centre)) <= 0:
            fail("triangle %s faces inwards" % (tri,))
        e1, e2 = sub(b, a), sub(c, a)
        (du1, dv1), (du2, dv2) = sub(tb, ta), sub(tc, ta)
        det = du1 * dv2 - du2 * dv1
        if det <= 0:
            fail("texture is mirrored or degenerate on triangle %s" % (tri,))
        n = unit(n)
        if abs(n[1]) < 0.9:
            # A side face: u must grow to the viewer's right and v upwards.
            along_u = sub(mul(e1, dv2), mul(e2, dv1))
            along_v = sub(mul(e2, du1), mul(e1, du2))
            if dot(along_u, cross(UP, n)) <= 0 or dot(along_v, UP) <= 0:
                fail("texture is turned on side triangle %s" % (tri,))
        if region:
            mean = mul(add(add(ta, tb), tc), 1.0 / 3)
            for t in (ta, tb, tc):
                u, v = add(t, mul(sub(mean, t), UV_PULL))
                col, row = int(u * (w - 1)), int((1 - v) * (h - 1))
                if not (region[0] <= col <= region[2] and region[1] <= row <= region[3]):
                    fail("triangle %s samples texel (%d, %d) outside its tile"
                         % (tri, col, row))


# --- models ---------------------------------------------------------------

TEXTURE_SIZE = 128      # texture.ppm is TEXTURE_SIZE x TEXTURE_SIZE
FULL = (0.0, 0.0, 1.0, 1.0)


def tavik_prism():
    """Hexagonal prism standing upright, a flat side towards the camera."""
    r, h = 1.05, 0.8                      # corner radius 1.32
    mesh = Mesh("TavikPrism", "texture.ppm", (TEXTURE_SIZE,) * 2, "Tavik Prism")
    angles = [math.radians(60 * k) for k in range(6)]
    ring = [(r * math.cos(a), r * math.sin(a)) for a in angles]
    # Caps are planar projections of the texture, unmirrored seen from
    # outside: the top is read with +z away from the viewer, the bottom
    # with -z away.
    top = [(x, -h, z) for x, z in ring]
    mesh.face(top, [(0.5 + x / (2 * r), 0.5 + z / (2 * r)) for x, _, z in top])
    bottom = [(x, h, z) for x, z in reversed(ring)]
    mesh.face(bottom, [(0.5 + x / (2 * r), 0.5 - z / (2 * r)) for x, _, z in bottom])
    # Each side face carries the whole texture, upright.
    apothem = r * math.cos(math.radians(30))
    for a in angles:
        n = (math.cos(a + math.radians(30)), 0.0, math.sin(a + math.radians(30)))
        mesh.quad(mul(n, apothem), n, UP, r / 2, h, FULL)
    return mesh


def pyramid():
    """Square pyramid, apex up (-y), base quad down (+y)."""
    s, half_h = 0.85, 0.8                 # base corner radius 1.44
    mesh = Mesh("Pyramid", "texture.ppm", (TEXTURE_SIZE,) * 2, "square pyramid")
    apex = (0.0, -half_h, 0.0)
    for n in ((0, 0, -1), (1, 0, 0), (0, 0, 1), (-1, 0, 0)):
        right = cross(UP, n)
        edge = add(mul(n, s), (0.0, half_h, 0.0))
        mesh.face([sub(edge, mul(right, s)), add(edge, mul(right, s)), apex],
                  [(0.0, 0.0), (1.0, 0.0), (0.5, 1.0)])
    mesh.quad((0.0, half_h, 0.0), (0, 1, 0), (0, 0, -1), s, s, FULL)
    return mesh


GRASS_TILE = 32                           # texels per atlas tile edge
GRASS_CELL = GRASS_TILE + 2               # tile plus a 1-texel gutter around it
GRASS_TILES = ("top", "side", "bottom")   # left to right in the atlas
GRASS_SIZE = (GRASS_CELL * len(GRASS_TILES), GRASS_CELL)


def grass_tile_uv(name):
    """UV rectangle and texel region of an atlas tile.  The rectangle spans
    exactly the tile's texels (not its gutter), so every texel gets an equal
    share and the gutter soaks up any rounding at the edges."""
    w, h = GRASS_SIZE
    c0 = GRASS_TILES.index(name) * GRASS_CELL
    rect = ((c0 + 1) / (w - 1), 1 - (1 + GRASS_TILE) / (h - 1),
            (c0 + 1 + GRASS_TILE) / (w - 1), 1 - 1 / (h - 1))
    return rect, (c0, 0, c0 + GRASS_CELL - 1, GRASS_CELL - 1)


def grass_block():
    s = 0.8                               # corner radius 1.39
    mesh = Mesh("Grass_Block", "texturegrass.ppm", GRASS_SIZE, "grass block")
    mesh.quad((0, -s, 0), (0, -1, 0), (0, 0, 1), s, s, *grass_tile_uv("top"))
    mesh.quad((0, s, 0), (0, 1, 0), (0, 0, -1), s, s, *grass_tile_uv("bottom"))
    for n in ((0, 0, -1), (1, 0, 0), (0, 0, 1), (-1, 0, 0)):
        mesh.quad(mul(n, s), n, UP, s, s, *grass_tile_uv("side"))
    return mesh


# --- textures and the PPM writer ------------------------------------------

def write_ppm(path, width, height, pixel):
    data = bytearray(b"P6\n%d %d\n255\n" % (width, height))
    for y in range(height):
        for x in range(width):
            data += bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y))
    with open(path, "wb") as f:
        f.write(data)


def brick_texture():
    """Coloured brickwork in running bond.  Hue sweeps red to blue from left
    to right and rows brighten towards the top, so the orientation of the
    mapping can be read off any face; each brick has a bevelled edge."""
    size, brick_w, brick_h = TEXTURE_SIZE, 32, 16
    rng = random.Random(1234)
    grain = [[0.94 + 0.12 * rng.random() for _ in range(size)] for _ in range(size)]
    tint = {}

    def pixel(x, y):
        row = y // brick_h
        shift = brick_w // 2 if row % 2 else 0
        col = (x + shift) // brick_w
        bx, by = (x + shift) % brick_w, y % brick_h
        if bx in (0, brick_w - 1) or by in (0, brick_h - 1):
            return mul((206, 200, 188), grain[y][x])            # mortar
        if (row, col) not in tint:
            centre = (col * brick_w - shift + brick_w / 2) / size
            hue = 0.72 * min(max(centre, 0.0), 1.0) + 0.03 * (rng.random() - 0.5)
            value = 0.55 + 0.35 * (1 - row / (size // brick_h - 1))
            tint[(row, col)] = colorsys.hsv_to_rgb(
                hue % 1.0, 0.55 + 0.15 * rng.random(), value + 0.06 * rng.random())
        shade = 1.0
        if bx == 1 or by == 1:
            shade = 1.22                                          # lit edge
        elif bx == brick_w - 2 or by == brick_h - 2:
            shade = 0.72                                          # shadowed edge
        return mul(tint[(row, col)], 255 * shade * grain[y][x])

    return size, size, pixel


GRASS = [(95, 159, 53), (82, 142, 44), (109, 176, 62), (70, 124, 38), (124, 190, 76)]
DIRT = [(134, 96, 67), (121, 85, 58), (150, 108, 75), (104, 74, 50), (163, 122, 88)]
PEBBLE = (128, 124, 118)


def mottle(rng, palette, pebble=None):
    """Pick a mottled colour: mostly the base, sometimes darker or lighter."""
    r = rng.random()
    if pebble and r < 0.03:
        return pebble
    weights = (0.45, 0.2, 0.15, 0.1, 0.1)
    for colour, wgt in zip(palette, weights):
        r -= wgt
        if r < 0:
            return colour
    return palette[0]


def grass_texture():
    """Atlas of three tiles (top, side, bottom), each with a gutter that
    repeats its edge texels."""
    t, rng = GRASS_TILE, random.Random(2024)
    top = [[mottle(rng, GRASS) for _ in range(t)] for _ in range(t)]
    bottom = [[mottle(rng, DIRT, PEBBLE) for _ in range(t)] for _ in range(t)]
    side = [[mottle(rng, DIRT, PEBBLE) for _ in range(t)] for _ in range(t)]
    for x in range(t):
        # Grass hangs a ragged 3-5 texels over the top of the dirt, now and
        # then a longer strand, with a darker line of dirt beneath it.
        depth = 3 + int(rng.random() * 3) + (2 if rng.random() < 0.12 else 0)
        for y in range(depth):
            side[y][x] = mottle(rng, GRASS)
        side[depth][x] = mul(DIRT[3], 0.8)
    tiles = [{"top": top, "side": side, "bottom": bottom}[n] for n in GRASS_TILES]

    def pixel(x, y):
        tile = tiles[x // GRASS_CELL]
        tx = min(max(x % GRASS_CELL - 1, 0), t - 1)
        ty = min(max(y - 1, 0), t - 1)
        return tile[ty][tx]

    return GRASS_SIZE[0], GRASS_SIZE[1], pixel


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_assets.py OUTPUT_DIR")
    out = sys.argv[1]
    models = {"tavikprisme.obj": tavik_prism(), "pyramid.obj": pyramid(),
              "Grass_Block.obj": grass_block()}
    for mesh in models.values():
        check(mesh)
    os.makedirs(out, exist_ok=True)
    for name, mesh in models.items():
        write_obj(os.path.join(out, name), mesh)
    write_ppm(os.path.join(out, "texture.ppm"), *brick_texture())
    write_ppm(os.path.join(out, "texturegrass.ppm"), *grass_texture())


if __name__ == "__main__":
    main()
