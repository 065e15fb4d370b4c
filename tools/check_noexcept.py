#!/usr/bin/env python3
"""Fails when a `noexcept` function of the library calls something that can panic.

A panic unwinds as a foreign exception; a `noexcept` frame on its way ends the process in
`std::terminate`. This scans keel/**/*.hpp|cpp (tests excluded), finds every function whose
declaration says `noexcept` (plain or `noexcept(true)`; conditional and `noexcept(false)` are
left alone), and looks in its body for the panic entry points and the checks built on them:
`panic*`, `unwrap`, `expect`, `KEEL_ASSERT*`, `assert_eq`/`assert_ne`, `*_fail`/`*_failed`
helpers and bounds checks. With --transitive it also follows, by name, calls to functions of
the library whose own bodies panic (an over-approximation used for audits, not by the test).

Usage: check_noexcept.py [--transitive] [ROOT]
Exit status 0 when nothing is found, 1 with the list otherwise.
"""
import os
import re
import sys

PANIC_CALL = re.compile(
    r"(?<!Kind::)\b(panic[a-z_]*|unwrap[a-z_]*|expect[a-z_]*|KEEL_ASSERT[A-Z_]*|assert_eq|assert_ne|"
    r"assert_failed[a-z_]*|[a-z_]+_fail(?:_rt|_ct)?|[a-z_]+_failed|bounds_check|"
    r"handle_alloc_error|capacity_overflow)\s*\(")
# Words that match the pattern but do not panic.
ALLOWED = {"panic_count", "panicking", "is_panicking", "expected", "panic_info", "panic_nounwind_fmt_ok",
           "unwrap_or", "unwrap_or_else", "unwrap_or_default", "unwrap_unchecked", "expect_err_unchecked",
           "panicked", "panic_payload"}

IDENT = re.compile(r"([A-Za-z_~][A-Za-z0-9_]*|operator\s*[^\s(]+)\s*$")


def strip_comments_and_strings(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            # raw strings are rare in the library; handle R"( ... )" simply
            if c == '"' and i > 0 and text[i - 1] == "R":
                j = text.find(')"', i)
                j = n if j < 0 else j + 2
            else:
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def match_paren(text, i, open_c, close_c):
    depth = 0
    n = len(text)
    while i < n:
        if text[i] == open_c:
            depth += 1
        elif text[i] == close_c:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def functions(text):
    """Yields (name, is_plain_noexcept, body_start, body_end) for every function body found."""
    for m in re.finditer(r"\bnoexcept\b", text):
        j = m.end()
        k = j
        while k < len(text) and text[k] in " \t\n":
            k += 1
        plain = True
        if k < len(text) and text[k] == "(":
            end = match_paren(text, k, "(", ")")
            arg = text[k + 1:end].strip()
            plain = arg == "true"
            k = end + 1
        # the name: walk back over the parameter list before `noexcept`
        b = m.start() - 1
        while b >= 0 and text[b] in " \t\n":
            b -= 1
        # skip trailing qualifiers (const, &, &&, override)
        head = text[max(0, b - 200):b + 1]
        head = re.sub(r"(\s*(const|volatile|&&|&))+\s*$", "", head)
        b = max(0, b - 200) + len(head) - 1
        if b < 0 or text[b] != ")":
            continue
        depth = 0
        p = b
        while p >= 0:
            if text[p] == ")":
                depth += 1
            elif text[p] == "(":
                depth -= 1
                if depth == 0:
                    break
            p -= 1
        nm = IDENT.search(text[max(0, p - 80):p])
        name = nm.group(1).replace(" ", "") if nm else "?"
        # find the body: the first `{` before a `;` at depth 0 (skipping -> return types,
        # requires clauses and member initialiser lists)
        q = k
        depth = 0
        body = -1
        while q < len(text):
            c = text[q]
            if c in "([":
                depth += 1
            elif c in ")]":
                depth -= 1
            elif depth == 0 and c == ";":
                break
            elif depth == 0 and c == "=" and text[q:q + 2] != "==":
                rest = text[q + 1:q + 20].lstrip()
                if rest.startswith(("default", "delete", "0")):
                    break
            elif depth == 0 and c == "{":
                # a braced member initialiser `x_{...}` follows an identifier; a body does not
                prev = text[:q].rstrip()
                if prev.endswith((")", "noexcept", "const", "override", "final")) or re.search(
                        r"\)\s*(->\s*[^{;]+)?$", prev) or prev.endswith("}"):
                    body = q
                    if prev.endswith("}"):
                        # end of an initialiser list like `a_{x}, b_{y} {`: keep scanning only
                        # if the next non-space is not a statement
                        pass
                    break
                end = match_paren(text, q, "{", "}")
                q = end
            q += 1
        if body < 0:
            continue
        end = match_paren(text, body, "{", "}")
        if end < 0:
            continue
        yield name, plain, body, end


def scan(root):
    files = []
    for d, _, fs in os.walk(os.path.join(root, "keel")):
        if "/testing" in d.replace("\\", "/"):
            continue
        for f in fs:
            if f.endswith((".hpp", ".cpp")) and not f.endswith("_test.cpp"):
                files.append(os.path.join(d, f))
    files.sort()
    texts = {}
    for f in files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            texts[f] = strip_comments_and_strings(fh.read())
    return texts


def panics_in(body):
    hits = []
    for m in PANIC_CALL.finditer(body):
        w = m.group(1)
        if w in ALLOWED or w.endswith("_unchecked"):
            continue
        hits.append(w)
    return hits


def main(argv):
    transitive = "--transitive" in argv
    args = [a for a in argv if not a.startswith("--")]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    texts = scan(root)
    found = []
    for f, text in texts.items():
        for name, plain, b, e in functions(text):
            if not plain:
                continue
            hits = panics_in(text[b:e])
            if hits:
                line = text.count("\n", 0, b) + 1
                found.append((os.path.relpath(f, root), line, name, sorted(set(hits))))
    if transitive:
        # names of functions whose body panics, with or without noexcept, to a fixpoint
        bodies = []
        for f, text in texts.items():
            for m in re.finditer(r"(?<![A-Za-z0-9_])(?!(?:if|for|while|switch|return|catch)\b)([A-Za-z_][A-Za-z0-9_]*)\s*\([^;{}]*\)\s*(const\s*)?(&&?\s*)?"
                                 r"(noexcept(\([^)]*\))?\s*)?(->[^{;]*)?\{", text):
                s = m.end() - 1
                e = match_paren(text, s, "{", "}")
                if e > 0:
                    bodies.append((m.group(1), f, s, e))
        panicking = set()
        for name, f, s, e in bodies:
            if panics_in(texts[f][s:e]):
                panicking.add(name)
        generic = {"len", "is_empty", "data", "size", "begin", "end", "get", "as_ptr", "ptr", "swap",
                   "move", "forward", "new", "drop", "fmt", "write", "read", "min", "max", "from",
                   "as_str", "as_bytes", "next", "reset", "clear", "take", "if", "for", "while",
                   "switch", "return", "constexpr", "sizeof", "alignof", "decltype", "static_cast",
                   "reinterpret_cast", "catch", "requires", "noexcept"}
        changed = True
        while changed:
            changed = False
            for name, f, s, e in bodies:
                if name in panicking:
                    continue
                calls = set(re.findall(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", texts[f][s:e]))
                if (calls & panicking) - generic:
                    panicking.add(name)
                    changed = True
        seen = {(x[0], x[1]) for x in found}
        for f, text in texts.items():
            for name, plain, b, e in functions(text):
                if not plain:
                    continue
                calls = set(re.findall(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text[b:e]))
                hit = (calls & panicking) - generic
                line = text.count("\n", 0, b) + 1
                key = (os.path.relpath(f, root), line)
                if hit and key not in seen:
                    found.append((key[0], line, name, ["calls " + c for c in sorted(hit)]))
    found.sort()
    for f, line, name, hits in found:
        print(f"{f}:{line}: noexcept {name} can panic: {', '.join(hits)}")
    if found:
        print(f"{len(found)} noexcept function(s) can panic")
        return 1
    print("no noexcept function calls a panic entry point")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
