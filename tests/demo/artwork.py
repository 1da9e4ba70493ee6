"""The demo's pictures, drawn with ImageMagick."""

import subprocess

# The installer draws plain bitmaps, and leaves out the pixels of one colour. This one occurs in no drawing.
KEY_COLOR = 0xFF00FF
# The colour of the pages, into which the edges of a drawing fade.
PAGE_COLOR = "#f5f5f5"
BANNER_COLOR = "#12407c"

# On a canvas of 256 by 256, in white. ACCENT stands for the colour of the tile.
SHIELD = "path 'M128,46 C148,60 172,66 194,66 L194,128 C194,168 162,196 128,212 C94,196 62,168 62,128 L62,66 " \
         "C84,66 108,60 128,46 Z'"
TICK = "fill none stroke ACCENT stroke-width 16 stroke-linecap round stroke-linejoin round " \
       "path 'M98,128 L121,151 L160,106'"
SYMBOLS = {
    "shield": f"{SHIELD} {TICK}",
    "console": "roundrectangle 50,62 206,170 12,12 rectangle 114,168 142,192 roundrectangle 86,188 170,202 7,7 "
               "fill ACCENT rectangle 78,122 100,152 rectangle 117,102 139,152 rectangle 156,82 178,152",
    "parcel": "polygon 128,48 198,84 128,120 58,84 polygon 54,96 122,131 122,210 54,174 "
              "polygon 202,96 134,131 134,210 202,174",
    "globe": "fill none stroke white stroke-width 11 circle 128,128 128,52 ellipse 128,128 34,76 0,360 "
             "line 58,102 198,102 line 58,154 198,154",
}


def _bitmap(*arguments):
    command = ["convert", *arguments, "-type", "TrueColor", "BMP3:-"]
    return subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout


def tile(symbol, light, dark, size):
    """A rounded tile that shades from `light` to `dark`, with one of the SYMBOLS on it."""
    outline = ["(", "-size", "256x256", "xc:black", "-fill", "white", "-draw", "roundrectangle 0,0 255,255 56,56", ")"]
    corners = " ".join(f"color {x},{y} floodfill" for x in (0, size - 1) for y in (0, size - 1))
    return _bitmap(
        "-size", "256x256", f"gradient:{light}-{dark}",
        "-fill", "white", "-draw", SYMBOLS[symbol].replace("ACCENT", dark),
        *outline, "-alpha", "off", "-compose", "CopyOpacity", "-composite", "-compose", "Over",
        "-resize", f"{size}x{size}", "-background", PAGE_COLOR, "-alpha", "remove",
        "-fuzz", "1%", "-fill", f"#{KEY_COLOR:06x}", "-draw", corners,
    )


def banner(width=300, height=60):
    """The right end of the header strip. Its left edge has BANNER_COLOR, so that it runs on into the strip."""
    rings = "fill 'rgba(255,255,255,0.07)' " + " ".join(
        f"circle {4 * width - 150},{2 * height} {4 * width - 150 - radius},{2 * height}" for radius in (150, 270, 420)
    )
    shield = f"translate {4 * width - 278},{2 * height - 128} fill white " + SYMBOLS["shield"]
    return _bitmap(
        "-size", f"{4 * height}x{4 * width}", f"gradient:#2f7fd6-{BANNER_COLOR}", "-rotate", "90",
        "-draw", rings, "-draw", shield.replace("ACCENT", "#2f7fd6"), "-resize", f"{width}x{height}!",
    )
