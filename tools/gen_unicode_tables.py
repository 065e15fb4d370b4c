#!/usr/bin/env python3
"""Generates keel's Unicode property tables from the Unicode 14.0 Character Database.

Input: the per-property code point lists of the npm package `@unicode/unicode-14.0.0`, read
through `node` (the package ships them as JavaScript modules). Run from the repository root:

    npm install --prefix /tmp/ucd @unicode/unicode-14.0.0
    python3 tools/gen_unicode_tables.py /tmp/ucd/node_modules/@unicode/unicode-14.0.0

Outputs (committed; never edit them by hand):
    keel/core/unicode/unicode_data.cpp          skip-search, bitset and case-mapping tables
    keel/core/unicode/printable.cpp             the printability tables of planes 0 and 1
    keel/core/unicode/testdata/reference.inc    plain range lists and case mappings for tests

The generator checks its own encodings by decoding every table again and comparing every code
point with the source lists, and compares the case mappings with Python's str.lower/str.upper
when the running Python has the same Unicode version.
"""

import json
import os
import subprocess
import sys
import unicodedata

MAX_CP = 0x110000
VERSION = "14.0.0"
GENERATOR = "tools/gen_unicode_tables.py"
INPUT = "@unicode/unicode-" + VERSION

SKIP_PROPERTIES = [
    ("alphabetic", "Binary_Property/Alphabetic"),
    ("case_ignorable", "Binary_Property/Case_Ignorable"),
    ("cased", "Binary_Property/Cased"),
    ("grapheme_extend", "Binary_Property/Grapheme_Extend"),
    ("n", "General_Category/Number"),
]
BITSET_PROPERTIES = [
    ("lowercase", "Binary_Property/Lowercase"),
    ("uppercase", "Binary_Property/Uppercase"),
]
# Code points that `Debug` escapes: control, format, surrogate, private-use and unassigned code
# points, and every separator except the ASCII space.
UNPRINTABLE_CATEGORIES = ["Control", "Format", "Surrogate", "Private_Use", "Unassigned",
                          "Line_Separator", "Paragraph_Separator", "Space_Separator"]
# Above plane 1 printability is a short fixed list of unprintable ranges; the data must agree.
UPPER_UNPRINTABLE = [(0x2A6E0, 0x2A700), (0x2B739, 0x2B740), (0x2B81E, 0x2B820),
                     (0x2CEA2, 0x2CEB0), (0x2EBE1, 0x2F800), (0x2FA1E, 0x30000),
                     (0x3134B, 0xE0100), (0xE01F0, 0x110000)]

NODE_SCRIPT = r"""
const base = process.argv[1];
const req = JSON.parse(process.argv[2]);
const out = { ranges: {}, maps: {} };
for (const p of req.ranges) {
  const m = await import(base + '/' + p + '/ranges.mjs');
  out.ranges[p] = m.default.map(r => [r.begin, r.end]);
}
for (const p of req.maps) {
  const m = await import(base + '/' + p + '/code-points.mjs');
  out.maps[p] = [...m.default.entries()];
}
console.log(JSON.stringify(out));
"""


def load(ucd):
    ranges = [p for _, p in SKIP_PROPERTIES + BITSET_PROPERTIES]
    ranges += ["General_Category/" + c for c in UNPRINTABLE_CATEGORIES]
    maps = ["Simple_Case_Mapping/Lowercase", "Simple_Case_Mapping/Uppercase",
            "Special_Casing/Lowercase", "Special_Casing/Uppercase"]
    out = subprocess.run(["node", "--input-type=module", "-e", NODE_SCRIPT, os.path.abspath(ucd),
                          json.dumps({"ranges": ranges, "maps": maps})],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def normalize(ranges):
    """Sorted, merged [begin, end) ranges."""
    out = []
    for a, b in sorted(ranges):
        if out and out[-1][1] >= a:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return [tuple(r) for r in out]


def to_set(ranges):
    s = set()
    for a, b in ranges:
        s.update(range(a, b))
    return s


# ---- skip search ---------------------------------------------------------------------------
#
# The ranges become one list of alternating run lengths, starting with a run outside the
# property at code point 0. Lengths that do not fit a byte end a group: the next group starts at
# the code point where that run ends, so the long run is the (never summed) last offset of its
# group. A trailing offset closes the last run in the property.

def skip_search_encode(ranges):
    points = []
    for a, b in ranges:
        points += [a, b]
    offsets = []
    runs = [(0, 0)]  # (start code point, index of first offset)
    prev = 0
    for p in points:
        d = p - prev
        if d > 255:
            offsets.append(0)
            runs.append((p, len(offsets)))
        else:
            offsets.append(d)
        prev = p
    offsets.append(0)
    assert len(offsets) < 2048, "offset index does not fit 11 bits"
    packed = [(idx << 21) | cp for cp, idx in runs]
    assert all(cp < (1 << 21) for cp, _ in runs)
    return packed, offsets


def skip_search_lookup(c, runs, offsets):
    lo, hi = 0, len(runs)
    while lo < hi:
        mid = (lo + hi) // 2
        if ((runs[mid] << 11) & 0xFFFFFFFF) <= (c << 11):
            lo = mid + 1
        else:
            hi = mid
    g = lo - 1
    idx = runs[g] >> 21
    end = runs[g + 1] >> 21 if g + 1 < len(runs) else len(offsets)
    total = c - (runs[g] & 0x1FFFFF)
    s = 0
    while idx + 1 < end:
        s += offsets[idx]
        if s > total:
            break
        idx += 1
    return idx % 2 == 1


# ---- bitset search -------------------------------------------------------------------------

MASK64 = (1 << 64) - 1


def rotl(w, n):
    return ((w << n) | (w >> (64 - n))) & MASK64 if n else w


def derive(word, mapping):
    if mapping & 64:
        word = ~word & MASK64
    amount = mapping & 63
    return word >> amount if mapping & 128 else rotl(word, amount)


def bitset_encode(members):
    top = max(members) + 1
    chunks = (top + 1023) // 1024
    words = []
    for block in range(chunks * 16):
        w = 0
        for bit in range(64):
            if block * 64 + bit in members:
                w |= 1 << bit
        words.append(w)
    unique = sorted(set(words))
    unique_set = set(unique)
    # Every other word each word can produce, with the mapping byte that produces it. The
    # decoder also accepts an inverted word shifted right; the encoder does not use that
    # combination.
    producible = {}
    for w in unique:
        prods = {}
        for mapping in range(256):
            if mapping & 128 and (mapping & 64 or mapping & 63 == 0):
                continue
            t = derive(w, mapping)
            if t != w and t in unique_set and t not in prods:
                prods[t] = mapping
        producible[w] = prods
    # Words that no other word produces must be canonical; then, greedily, the word that
    # produces the most words not yet covered.
    produced = set()
    for w in unique:
        produced.update(producible[w])
    canonical = [w for w in unique if w not in produced]
    covered = set(canonical)
    for w in canonical:
        covered.update(producible[w])
    while len(covered) < len(unique):
        best = max((w for w in unique if w not in canonical),
                   key=lambda w: len((set(producible[w]) | {w}) - covered))
        canonical.append(best)
        covered.add(best)
        covered.update(producible[best])
    derived = {}  # word -> (canonical word, mapping), from the first canonical word producing it
    for c in canonical:
        for t, m in producible[c].items():
            if t not in derived and t not in canonical:
                derived[t] = (c, m)
    canon_index = {w: i for i, w in enumerate(canonical)}
    derived_list = sorted(derived.items(), key=lambda kv: (canon_index[kv[1][0]], kv[1][1], kv[0]))
    index = dict(canon_index)
    for i, (w, _) in enumerate(derived_list):
        index[w] = len(canonical) + i
    assert len(index) <= 256
    rows = []
    row_index = {}
    chunk_map = []
    for ch in range(chunks):
        row = tuple(index[w] for w in words[ch * 16:ch * 16 + 16])
        if row not in row_index:
            row_index[row] = len(rows)
            rows.append(row)
        chunk_map.append(row_index[row])
    assert len(rows) <= 256
    derived_out = [(canon_index[c], m) for _, (c, m) in derived_list]
    return chunk_map, rows, canonical, derived_out


def bitset_lookup(c, chunk_map, rows, canonical, derived):
    block = c // 64
    if block // 16 >= len(chunk_map):
        return False
    idx = rows[chunk_map[block // 16]][block % 16]
    if idx < len(canonical):
        w = canonical[idx]
    else:
        real, mapping = derived[idx - len(canonical)]
        w = derive(canonical[real], mapping)
    return (w >> (c % 64)) & 1 == 1


# ---- case conversions ----------------------------------------------------------------------

def case_map(simple, special):
    full = {cp: [to] for cp, to in simple}
    for cp, to in special:
        full[cp] = to
    table = []
    for cp in sorted(full):
        to = full[cp]
        if to == [cp]:
            continue
        assert 1 <= len(to) <= 3
        table.append((cp, to + [0] * (3 - len(to))))
    return table


# ---- printability --------------------------------------------------------------------------
#
# Per plane: unprintable code points whose neighbours are both printable are singletons, grouped
# by their upper byte; the rest is a list of alternating run lengths starting with a printable
# run at the plane's first code point. A length above 127 takes two bytes, the first with its top
# bit set.

def printable_encode(unprintable, plane):
    base = plane << 16
    singles = []
    for x in range(0x10000):
        c = base + x
        if 0 < x < 0xFFFF and c in unprintable and c - 1 not in unprintable and c + 1 not in unprintable:
            singles.append(x)
    single_set = set(singles)
    uppers = []
    lowers = []
    for x in singles:
        u = x >> 8
        if uppers and uppers[-1][0] == u:
            uppers[-1][1] += 1
        else:
            uppers.append([u, 1])
        lowers.append(x & 0xFF)
    assert all(n < 256 for _, n in uppers)
    runs = []
    state, length = True, 0
    for x in range(0x10000):
        p = not (base + x in unprintable) or x in single_set
        if p == state:
            length += 1
        else:
            runs.append(length)
            state, length = p, 1
    # The last run reaches the end of the plane: the lookup's final state covers it.
    normal = []
    for n in runs:
        assert n < 0x8000
        if n > 0x7F:
            normal += [0x80 | (n >> 8), n & 0xFF]
        else:
            normal.append(n)
    return [tuple(u) for u in uppers], lowers, normal


def printable_check(x, uppers, lowers, normal):
    xupper, xlower = x >> 8, x & 0xFF
    start = 0
    for upper, count in uppers:
        end = start + count
        if upper == xupper:
            if xlower in lowers[start:end]:
                return False
        elif upper > xupper:
            break
        start = end
    rem = x
    current = True
    i = 0
    while i < len(normal):
        v = normal[i]
        i += 1
        if v & 0x80:
            v = ((v & 0x7F) << 8) | normal[i]
            i += 1
        rem -= v
        if rem < 0:
            break
        current = not current
    return current


def printable_lookup(c, tables):
    if c < 0x20:
        return False
    if c < 0x7F:
        return True
    if c < 0x10000:
        return printable_check(c, *tables[0])
    if c < 0x20000:
        return printable_check(c - 0x10000, *tables[1])
    return not any(a <= c < b for a, b in UPPER_UNPRINTABLE)


# ---- output --------------------------------------------------------------------------------

def wrap(items, indent="    ", width=100):
    lines, line = [], indent
    for it in items:
        s = it + ","
        if len(line) + len(s) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += s + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def header(what):
    return ("// Generated by %s from the Unicode %s Character Database (npm package %s).\n"
            "// Regenerate with:\n"
            "//   npm install --prefix /tmp/ucd %s\n"
            "//   python3 %s /tmp/ucd/node_modules/%s\n"
            "// Do not edit by hand. %s\n" % (GENERATOR, VERSION, INPUT, INPUT, GENERATOR, INPUT, what))


def emit_unicode_data(skip, bitsets, lower, upper):
    out = [header("Property tables and case mappings; the searches are in search.hpp.")]
    out.append('#include "keel/core/unicode/unicode_data.hpp"')
    out.append('#include "keel/core/unicode/search.hpp"')
    out.append("")
    out.append("namespace keel::core::unicode::unicode_data {")
    for name, (runs, offsets) in skip:
        out.append("")
        out.append("namespace %s {" % name)
        out.append("static constexpr u32 SHORT_OFFSET_RUNS[%d] = {" % len(runs))
        out.append(wrap(["0x%08x" % r for r in runs]))
        out.append("};")
        out.append("static constexpr u8 OFFSETS[%d] = {" % len(offsets))
        out.append(wrap([str(o) for o in offsets]))
        out.append("};")
        out.append("bool lookup(char32_t c) noexcept { return skip_search(static_cast<u32>(c), SHORT_OFFSET_RUNS, OFFSETS); }")
        out.append("}  // namespace %s" % name)
    for name, (chunk_map, rows, canonical, derived) in bitsets:
        out.append("")
        out.append("namespace %s {" % name)
        out.append("static constexpr u8 CHUNK_MAP[%d] = {" % len(chunk_map))
        out.append(wrap([str(x) for x in chunk_map]))
        out.append("};")
        out.append("static constexpr u8 INDEX_ROWS[%d][16] = {" % len(rows))
        for r in rows:
            out.append("    {" + ", ".join(str(x) for x in r) + "},")
        out.append("};")
        out.append("static constexpr u64 CANONICAL_WORDS[%d] = {" % len(canonical))
        out.append(wrap(["0x%016x" % w for w in canonical]))
        out.append("};")
        out.append("static constexpr u8 DERIVED_WORDS[%d][2] = {" % len(derived))
        out.append(wrap(["{%d, %d}" % d for d in derived]))
        out.append("};")
        out.append("bool lookup(char32_t c) noexcept {")
        out.append("  return bitset_search(static_cast<u32>(c), CHUNK_MAP, INDEX_ROWS, CANONICAL_WORDS, DERIVED_WORDS);")
        out.append("}")
        out.append("}  // namespace %s" % name)
    out.append("")
    out.append("namespace conversions {")
    for tname, table in (("LOWER_MAP", lower), ("UPPER_MAP", upper)):
        out.append("static constexpr CaseMapping %s[%d] = {" % (tname, len(table)))
        out.append(wrap(["{0x%x, {0x%x, 0x%x, 0x%x}}" % (k, *v) for k, v in table]))
        out.append("};")
    out.append("CaseResult to_lower(char32_t c) noexcept { return case_search(c, LOWER_MAP); }")
    out.append("CaseResult to_upper(char32_t c) noexcept { return case_search(c, UPPER_MAP); }")
    out.append("}  // namespace conversions")
    out.append("")
    out.append("}  // namespace keel::core::unicode::unicode_data")
    return "\n".join(out) + "\n"


def emit_printable(tables):
    out = [header("Printability of planes 0 and 1; fixed ranges above them.")]
    out.append('#include "keel/core/unicode/printable.hpp"')
    out.append("")
    out.append("namespace keel::core::unicode::printable {")
    out.append("namespace {")
    for plane, (uppers, lowers, normal) in enumerate(tables):
        out.append("constexpr u8 SINGLETONS%dU[%d][2] = {" % (plane, len(uppers)))
        out.append(wrap(["{0x%02x, %d}" % u for u in uppers]))
        out.append("};")
        out.append("constexpr u8 SINGLETONS%dL[%d] = {" % (plane, len(lowers)))
        out.append(wrap(["0x%02x" % x for x in lowers]))
        out.append("};")
        out.append("constexpr u8 NORMAL%d[%d] = {" % (plane, len(normal)))
        out.append(wrap(["0x%02x" % x for x in normal]))
        out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append("bool is_printable(char32_t c) noexcept {")
    out.append("  u32 x = static_cast<u32>(c);")
    out.append("  if (x < 0x20) return false;")
    out.append("  if (x < 0x7F) return true;")
    out.append("  if (x < 0x10000) return check(static_cast<u16>(x), SINGLETONS0U, SINGLETONS0L, NORMAL0);")
    out.append("  if (x < 0x20000) return check(static_cast<u16>(x), SINGLETONS1U, SINGLETONS1L, NORMAL1);")
    for a, b in UPPER_UNPRINTABLE:
        out.append("  if (0x%x <= x && x < 0x%x) return false;" % (a, b))
    out.append("  return true;")
    out.append("}")
    out.append("")
    out.append("}  // namespace keel::core::unicode::printable")
    return "\n".join(out) + "\n"


def emit_reference(props, printable_ranges, lower, upper):
    out = [header("Reference data for the table tests: plain range lists and case mappings.")]
    out.append("// clang-format off")
    for name, ranges in props:
        out.append("inline constexpr unsigned %s_RANGES[%d][2] = {" % (name.upper(), len(ranges)))
        out.append(wrap(["{0x%x, 0x%x}" % r for r in ranges]))
        out.append("};")
    out.append("// Printable code points (by general category, ASCII space included).")
    out.append("inline constexpr unsigned PRINTABLE_RANGES[%d][2] = {" % len(printable_ranges))
    out.append(wrap(["{0x%x, 0x%x}" % r for r in printable_ranges]))
    out.append("};")
    for tname, table in (("LOWER_REFERENCE", lower), ("UPPER_REFERENCE", upper)):
        out.append("// Full mappings of every code point that changes: key, then up to three characters.")
        out.append("inline constexpr unsigned %s[%d][4] = {" % (tname, len(table)))
        out.append(wrap(["{0x%x, 0x%x, 0x%x, 0x%x}" % (k, *v) for k, v in table]))
        out.append("};")
    out.append("// clang-format on")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_unicode_tables.py PATH/node_modules/@unicode/unicode-14.0.0")
    data = load(sys.argv[1])
    ranges = {k: normalize(v) for k, v in data["ranges"].items()}
    maps = data["maps"]

    skip, bitsets, props = [], [], []
    for name, path in SKIP_PROPERTIES:
        r = ranges[path]
        runs, offsets = skip_search_encode(r)
        members = to_set(r)
        for c in range(MAX_CP):
            assert skip_search_lookup(c, runs, offsets) == (c in members), (name, hex(c))
        skip.append((name, (runs, offsets)))
        props.append((name, r))
        print("%-16s %d runs / %d offsets" % (name, len(runs), len(offsets)))
    for name, path in BITSET_PROPERTIES:
        r = ranges[path]
        members = to_set(r)
        enc = bitset_encode(members)
        for c in range(MAX_CP):
            assert bitset_lookup(c, *enc) == (c in members), (name, hex(c))
        bitsets.append((name, enc))
        props.append((name, r))
        print("%-16s %d map entries (below %d), %d rows, %d canonical, %d derived"
              % (name, len(enc[0]), len(enc[0]) * 1024, len(enc[1]), len(enc[2]), len(enc[3])))

    lower = case_map(maps["Simple_Case_Mapping/Lowercase"], maps["Special_Casing/Lowercase"])
    upper = case_map(maps["Simple_Case_Mapping/Uppercase"], maps["Special_Casing/Uppercase"])
    print("conversions      LOWER_MAP %d, UPPER_MAP %d" % (len(lower), len(upper)))
    if unicodedata.unidata_version == VERSION:
        for table, fn in ((lower, str.lower), (upper, str.upper)):
            got = {k: "".join(chr(x) for x in v if x) for k, v in table}
            for c in range(MAX_CP):
                if 0xD800 <= c < 0xE000:
                    continue
                assert fn(chr(c)) == got.get(c, chr(c)), hex(c)

    unprintable = set()
    for cat in UNPRINTABLE_CATEGORIES:
        unprintable |= to_set(ranges["General_Category/" + cat])
    unprintable.discard(0x20)
    above = [c for c in range(0x20000, MAX_CP) if c in unprintable]
    assert to_set(UPPER_UNPRINTABLE) == set(above), "the ranges above plane 1 changed"
    tables = [printable_encode(unprintable, 0), printable_encode(unprintable, 1)]
    for c in range(MAX_CP):
        assert printable_lookup(c, tables) == (c not in unprintable), hex(c)
    print("printable        plane 0: %d/%d/%d bytes, plane 1: %d/%d/%d bytes (singleton pairs/lowers/normal)"
          % (len(tables[0][0]) * 2, len(tables[0][1]), len(tables[0][2]),
             len(tables[1][0]) * 2, len(tables[1][1]), len(tables[1][2])))
    printable_ranges = normalize([(c, c + 1) for c in range(MAX_CP) if c not in unprintable])

    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "keel", "core", "unicode")
    os.makedirs(os.path.join(root, "testdata"), exist_ok=True)
    with open(os.path.join(root, "unicode_data.cpp"), "w") as f:
        f.write(emit_unicode_data(skip, bitsets, lower, upper))
    with open(os.path.join(root, "printable.cpp"), "w") as f:
        f.write(emit_printable(tables))
    with open(os.path.join(root, "testdata", "reference.inc"), "w") as f:
        f.write(emit_reference(props, printable_ranges, lower, upper))


if __name__ == "__main__":
    main()
