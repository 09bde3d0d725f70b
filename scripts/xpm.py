"""Reading the game's XPM pictures, for the scripts and tests written in Python."""


def read_xpm(path):
    """The picture of an XPM file as rows of (r, g, b, a) tuples; colour None is clear."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    strings, i = [], 0
    while (start := text.find('"', i)) >= 0:
        end = text.find('"', start + 1)
        strings.append(text[start + 1:end])
        i = end + 1
    width, height, ncolors, cpp = (int(v) for v in strings[0].split()[:4])
    colours = {}
    for line in strings[1:1 + ncolors]:
        key, rest = line[:cpp], line[cpp:].split()
        value = rest[rest.index("c") + 1]
        if value.lower() == "none":
            colours[key] = (0, 0, 0, 0)
        elif value.startswith("#") and len(value) == 7:
            colours[key] = (int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16), 255)
        else:
            raise ValueError(f"{path}: colour {value!r} is not #RRGGBB or None")
    rows = [[colours[line[x * cpp:(x + 1) * cpp]] for x in range(width)]
            for line in strings[1 + ncolors:1 + ncolors + height]]
    if len(rows) != height:
        raise ValueError(f"{path}: {len(rows)} rows where the header says {height}")
    return rows
