#!/usr/bin/env python3
"""Writes Keelbright's own artwork as SVG Tiny 1.2 under resources/assets/.

The marks are built from a small stroke alphabet (the letters of the name) and
the hull-and-star emblem, so the five marks share one geometry. SVG Tiny 1.2
has no elliptical arcs: curves are cubic quarter circles. Run it after a change
and commit the output; the watermark PNG is rendered from watermark.svg by
tools/brand/render_svg_png.cpp.

The dark wordmark paints the emblem's porthole and waterline in #0A1419, the
one colour the application swaps for the theme's background so the shapes
read as holes through the mark. No other file uses that colour.
"""
import math
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2] / "resources" / "assets"
AMBER = "#C97B3A"
STAR = "#F2C46D"
LIGHT = "#E0E8EC"
INK = "#13232B"
CUTOUT = "#0A1419"
K = 0.5522847498  # cubic control distance of a quarter circle

CAP = 40.0   # cap height of the letters
SW = 6.5     # stroke width of the letters
H = SW / 2


def f(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def arc(cx, cy, r, a0, a1):
    """Cubic segments along a circle from angle a0 to a1 (degrees, y down)."""
    out = []
    n = max(1, math.ceil(abs(a1 - a0) / 90))
    step = (a1 - a0) / n
    for i in range(n):
        s = math.radians(a0 + i * step)
        e = math.radians(a0 + (i + 1) * step)
        k = 4 / 3 * math.tan((e - s) / 4)
        p1 = (cx + r * math.cos(s), cy + r * math.sin(s))
        p2 = (cx + r * math.cos(e), cy + r * math.sin(e))
        c1 = (p1[0] - k * r * math.sin(s), p1[1] + k * r * math.cos(s))
        c2 = (p2[0] + k * r * math.sin(e), p2[1] - k * r * math.cos(e))
        out.append(f"C{f(c1[0])} {f(c1[1])} {f(c2[0])} {f(c2[1])} {f(p2[0])} {f(p2[1])}")
    return " ".join(out)


def pt(a, cx, cy, r):
    return cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))


# Stroke alphabet: (advance width, path data in a 0..CAP box).
def letters():
    g_start = pt(-40, 20, 20, 20 - H)
    bowl = 8.25 - 0  # half of (20 - 3.5) for the B's top bowl
    return {
        "K": (27, f"M{H} 0 V{CAP} M26 0 L{H + 2} 22 M10.5 15.5 L27 {CAP}"),
        "E": (25, f"M25 {H} H{H} V{CAP - H} H25 M{H} 20 H21.5"),
        "L": (24, f"M{H} 0 V{CAP - H} H24"),
        "B": (27, f"M{H} {H} H15 {arc(15, H + bowl, bowl, -90, 90)} H{H} M{H} 20 H17.5 "
                  f"{arc(17.5, 20 + (CAP - H - 20) / 2, (CAP - H - 20) / 2, -90, 90)} H{H} M{H} 0 V{CAP}"),
        "R": (27, f"M{H} {CAP} V{H} H15.5 {arc(15.5, H + 9.25, 9.25, -90, 90)} H{H} M14 22 L26.5 {CAP}"),
        "I": (SW, f"M{H} 0 V{CAP}"),
        "G": (40, f"M{f(g_start[0])} {f(g_start[1])} {arc(20, 20, 20 - H, -40, -360)} "
                  f"M{f(20 + 20 - H)} 20 V{f(22)} M{f(40 - H)} 22 H21"),
        "H": (28, f"M{H} 0 V{CAP} M{28 - H} 0 V{CAP} M{H} 20 H{28 - H}"),
        "T": (28, f"M0 {H} H28 M14 {H} V{CAP}"),
    }


def word(text, x0, y0, scale, colour, tracking=5.0):
    alphabet = letters()
    parts = []
    x = 0.0
    for ch in text:
        w, d = alphabet[ch]
        parts.append(f'<path transform="translate({f(x)} 0)" d="{d}"/>')
        x += w + tracking
    width = (x - tracking) * scale
    body = "\n    ".join(parts)
    g = (f'<g transform="translate({f(x0)} {f(y0)}) scale({f(scale)})" fill="none" stroke="{colour}" '
         f'stroke-width="{SW}" stroke-linecap="butt" stroke-linejoin="miter">\n    {body}\n  </g>')
    return g, width


def emblem(x, y, s, hull=AMBER, star=STAR, cutout=None):
    """The hull-and-star emblem in a 64 x 64 box at (x, y), scaled by s.

    With `cutout` the porthole and the waterline slot are painted in that
    colour; without it they are real holes (even-odd fill)."""
    hull_outline = "M6 31 H58 C56 43 46 53 32 61 C18 53 8 43 6 31 Z"
    porthole = f"M37 43 {arc(32, 43, 5, 0, 360)} Z"
    slot = "M14 35 H50 V37.5 H14 Z"
    star_path = "M32 3 L35.2 14.8 L47 18 L35.2 21.2 L32 27 L28.8 21.2 L17 18 L28.8 14.8 Z"
    t = f'transform="translate({f(x)} {f(y)}) scale({f(s)})"'
    if cutout is None:
        hull_el = f'<path fill="{hull}" fill-rule="evenodd" d="{hull_outline} {porthole} {slot}"/>'
        extra = ""
    else:
        hull_el = f'<path fill="{hull}" d="{hull_outline}"/>'
        extra = f'\n    <path fill="{cutout}" d="{porthole} {slot}"/>'
    return f'<g {t}>\n    {hull_el}{extra}\n    <path fill="{star}" d="{star_path}"/>\n  </g>'


def svg(w, h, body, title="Keelbright"):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
            f'width="{f(w)}" height="{f(h)}" viewBox="0 0 {f(w)} {f(h)}">\n'
            f'  <title>{title}</title>\n  {body}\n</svg>\n')


def write(rel, text):
    p = ROOT / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_text(text)


def brand():
    # icon: the emblem alone
    write("brand/keelbright-mark-icon.svg", svg(64, 64, emblem(0, 0, 1)))
    # inline: emblem, then the name on one line
    g, w = word("KEELBRIGHT", 76, 16, 0.8, LIGHT)
    write("brand/keelbright-mark-inline.svg", svg(76 + w + 4, 64, emblem(0, 0, 1) + "\n  " + g))
    # full: emblem above the name, centred
    g, w = word("KEELBRIGHT", 0, 0, 0.6, LIGHT)
    width = max(w, 72) + 8
    g, _ = word("KEELBRIGHT", (width - w) / 2, 84, 0.6, LIGHT)
    write("brand/keelbright-mark-full.svg", svg(width, 112, emblem((width - 72) / 2, 4, 72 / 64) + "\n  " + g))
    # wordmarks: emblem with painted cut-outs (dark) or holes (light), then the name
    g, w = word("KEELBRIGHT", 48, 8, 0.6, LIGHT)
    write("brand/keelbright-wordmark-dark.svg",
          svg(48 + w + 2, 40, emblem(0, 0, 40 / 64, cutout=CUTOUT) + "\n  " + g))
    g, w = word("KEELBRIGHT", 48, 8, 0.6, INK)
    write("brand/keelbright-wordmark-light.svg",
          svg(48 + w + 2, 40, emblem(0, 0, 40 / 64, hull="#B0652A", star="#D9A441") + "\n  " + g))


def watermark():
    rings = "\n  ".join(
        f'<path fill="none" stroke="{LIGHT}" stroke-width="{sw}" d="M{f(256 + r)} 256 {arc(256, 256, r, 0, 360)} Z"/>'
        for r, sw in ((236, 3), (200, 2), (164, 1.5)))
    body = rings + "\n  " + emblem(256 - 128 * 1.0, 256 - 136, 4.0, hull=LIGHT, star=LIGHT)
    write("images/watermark.svg", svg(512, 512, body, "Keelbright watermark"))


# Single-colour icons on a 24 x 24 grid, drawn in black and tinted at run time.
STROKE = 'fill="none" stroke="#000000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'
FILL = 'fill="#000000"'


def circle(cx, cy, r):
    return f"M{f(cx + r)} {f(cy)} {arc(cx, cy, r, 0, 360)} Z"


ICONS = {
    "chevron-right": f'<path {STROKE} d="M9 5 L16 12 L9 19"/>',
    "chevron-left": f'<path {STROKE} d="M15 5 L8 12 L15 19"/>',
    "minus": f'<path {STROKE} d="M5 12 H19"/>',
    "plus": f'<path {STROKE} d="M5 12 H19 M12 5 V19"/>',
    "check": f'<path {STROKE} d="M4.5 12.5 L9.5 17.5 L19.5 7"/>',
    "check-circle": f'<path {STROKE} d="{circle(12, 12, 9)} M8 12.5 L11 15.5 L16.5 9.5"/>',
    "error": f'<path {STROKE} d="{circle(12, 12, 9)} M12 7.5 V13"/><path {FILL} d="{circle(12, 16.5, 1.3)}"/>',
    "cloud-upload": f'<path {STROKE} d="M7 18 C3.5 18 2.5 14.5 4.5 12.5 C5.2 11.8 6 11.5 7 11.5 '
                    f'C7.5 7.5 11 5.5 14 6.5 C16.5 7.3 17.8 9.5 17.8 11.5 C20.5 11.5 21.8 13.8 21 15.8 '
                    f'C20.5 17.2 19.3 18 17.8 18 H16 M12 20 V12 M9 15 L12 12 L15 15"/>',
    "download": f'<path {STROKE} d="M12 4 V15 M7.5 10.5 L12 15 L16.5 10.5 M5 19.5 H19"/>',
    "air": f'<path {STROKE} d="M3 9 H14 C16.5 9 17 5.5 14.8 5 C13.5 4.7 12.5 5.6 12.5 6.5 '
           f'M3 13 H18 C20.8 13 21.3 17 18.8 17.5 C17.3 17.8 16.5 16.8 16.5 16 M3 17 H11"/>',
    "arrow-downward": f'<path {STROKE} d="M12 4 V20 M6 14 L12 20 L18 14"/>',
    "people": f'<path {STROKE} d="{circle(9, 8, 3.2)} M3 19 C3 15.5 5.5 13.5 9 13.5 C12.5 13.5 15 15.5 15 19 '
              f'M15.5 5.2 C17.6 5.2 18.8 6.8 18.5 8.5 C18.2 10 17 10.9 15.8 10.9 M17 13.6 C19.5 14 21 16 21 19"/>',
    "bar-chart": f'<path {STROKE} d="M5 20 V12 M10 20 V5 M15 20 V9 M20 20 V14 M3 20.5 H21"/>',
    "map": f'<path {STROKE} d="M3 6 L9 4 L15 6 L21 4 V18 L15 20 L9 18 L3 20 Z M9 4 V18 M15 6 V20"/>',
    "select-all": f'<path {STROKE} d="M4 4 H6 M10 4 H14 M18 4 H20 V6 M20 10 V14 M20 18 V20 H18 M14 20 H10 '
                  f'M6 20 H4 V18 M4 14 V10 M4 6 V4 M8.5 8.5 H15.5 V15.5 H8.5 Z"/>',
    "numbered-list": f'<path {STROKE} d="M10 6 H20 M10 12 H20 M10 18 H20 M4 4.5 L5.5 3.8 V8 '
                     f'M3.8 11 C4.5 10 6.5 10.3 6.2 11.8 L4 14 H6.5 M4 16.5 H6 L5 18 C6.5 18 6.8 20.5 4 20"/>',
    "merge": f'<path {STROKE} d="M6 3 V7 C6 10 12 11 12 14 V21 M18 3 V7 C18 10 12 11 12 14 M9 18 L12 21 L15 18"/>',
    "scuba-diver": f'<path {STROKE} d="{circle(17, 7, 2.5)} M3 14 L9 11.5 L14 13 L19 16 M9 11.5 L7.5 8 '
                   f'M14 13 L12 18 M2.5 19 C5 18 7 20 9.5 19 C12 18 14 20 16.5 19 C18.5 18.3 20 19.5 21.5 19"/>',
    "notes": f'<path {STROKE} d="M5 3 H15 L19 7 V21 H5 Z M15 3 V7 H19 M8 11 H16 M8 14.5 H16 M8 18 H13"/>',
    "bluetooth": f'<path {STROKE} d="M7 7 L17 16.5 L12 21 V3 L17 7.5 L7 17"/>',
    "bluetooth-connected": f'<path {STROKE} d="M7 7 L17 16.5 L12 21 V3 L17 7.5 L7 17"/>'
                           f'<path {FILL} d="{circle(4, 12, 1.4)} {circle(20, 12, 1.4)}"/>',
    "wrench": f'<path {STROKE} d="M14.5 4.2 C12.3 5 11.2 7.5 12 9.8 L4.2 17.6 C3.4 18.4 3.4 19.6 4.2 20.3 '
              f'C5 21.1 6.1 21.1 6.9 20.3 L14.7 12.5 C17 13.3 19.5 12.2 20.3 10 C20.7 9 20.7 8 20.4 7 '
              f'L17.6 9.8 L15 9.4 L14.6 6.8 L17.4 4 C16.5 3.8 15.5 3.8 14.5 4.2 Z"/>',
    "gear": f'<path {STROKE} d="{circle(12, 12, 3)}"/>'
            f'<path {STROKE} d="M12 2.5 V5 M12 19 V21.5 M2.5 12 H5 M19 12 H21.5 M5.3 5.3 L7.1 7.1 '
            f'M16.9 16.9 L18.7 18.7 M5.3 18.7 L7.1 16.9 M16.9 7.1 L18.7 5.3 M19 12 {arc(12, 12, 7, 0, 360)}"/>',
    "search": f'<path {STROKE} d="{circle(10.5, 10.5, 6)} M15 15 L20.5 20.5"/>',
    "list": f'<path {STROKE} d="M9 6 H20 M9 12 H20 M9 18 H20"/><path {FILL} d="{circle(4.5, 6, 1.3)} '
            f'{circle(4.5, 12, 1.3)} {circle(4.5, 18, 1.3)}"/>',
    "refresh": f'<path {STROKE} d="M19.5 12 {arc(12, 12, 7.5, 0, 300)} M19.3 4 L19.1 8.5 L14.7 8.2"/>',
    "home": f'<path {STROKE} d="M3.5 11 L12 4 L20.5 11 M6 9 V20 H10 V14.5 H14 V20 H18 V9"/>',
    "zoom-out-map": f'<path {STROKE} d="M4 9 V4 H9 M4 4 L10 10 M15 4 H20 V9 M20 4 L14 10 '
                    f'M4 15 V20 H9 M4 20 L10 14 M20 15 V20 H15 M20 20 L14 14"/>',
    "print": f'<path {STROKE} d="M7 9 V3.5 H17 V9 M7 17.5 H4.5 V9.5 H19.5 V17.5 H17 M7 14 H17 V20.5 H7 Z"/>',
    "share": f'<path {STROKE} d="{circle(18, 5.5, 2.5)} {circle(6, 12, 2.5)} {circle(18, 18.5, 2.5)} '
             f'M8.2 10.8 L15.8 6.7 M8.2 13.2 L15.8 17.3"/>',
    "warning": f'<path {STROKE} d="M12 3.5 L21.5 20 H2.5 Z M12 9.5 V14"/><path {FILL} d="{circle(12, 17, 1.2)}"/>',
}


def icons():
    for name, body in ICONS.items():
        write(f"icons/{name}.svg",
              f'<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" version="1.2" '
              f'baseProfile="tiny" width="24" height="24" viewBox="0 0 24 24">\n  {body}\n</svg>\n')


if __name__ == "__main__":
    brand()
    watermark()
    icons()
