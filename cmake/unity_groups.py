#!/usr/bin/env python3
"""Puts a target's source files into unity groups (cmake/verra.cmake, verra_unity_groups).

A unity group is compiled as one translation unit, so what one file declares at namespace scope
is seen by the files after it. Two files go together only when neither could see a name of the
other's: no name that one declares at the top level (inside its anonymous namespace, or a
macro, or a using-declaration) appears anywhere in the other. That keeps out the loud failures
(redefinitions) and the quiet ones (an overload or a using-declaration of one file taking a
call of the next). A file with a `using namespace` directive at the top level (other than of
literals) is compiled alone.

The tests' own headers (or, for a library's files, every header of the project) count as part
of the files that include them: a name one of them declares must not reach a file that does not
include it.

Prints one line a file, "<group> <file>" (group 0: the file is compiled on its own), then one
line a header read, "header <file>".
"""
import argparse
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "thread_local",
    "volatile", "unsigned", "signed", "mutable", "template", "typename", "auto", "void", "struct",
    "class", "enum", "union", "operator", "std", "return", "if", "for", "while", "switch",
    "noexcept", "override", "final", "explicit", "friend", "virtual",
}
# Lines at the top level that declare nothing a neighbour could pick up by name.
NOT_DECLARATIONS = re.compile(
    r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_SUITE|INSTANTIATE_TEST_SUITE_P|"
    r"INSTANTIATE_TYPED_TEST_SUITE_P|REGISTER_TYPED_TEST_SUITE_P|TYPED_TEST_SUITE_P|"
    r"GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST)\b|^namespace [\w:]+ \{|^namespace \{|^\}|"
    r"^#(include|if|ifdef|ifndef|else|elif|endif|pragma)\b|^//|^/\*|^\*|^$")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def scan(path):
    """The names the file declares at the top level, every identifier it names, and whether it
    must be compiled alone."""
    with open(path, encoding="utf-8") as f:
        raw = f.read()
    text = strip_comments(raw)
    declared = {}  # name: what declares it
    alone = False
    # A namespace nested in another one takes a qualified name (`test_support::f`) in the files
    # after it that mean a namespace of that name elsewhere; two files opening the same nested
    # namespace may share a group. (Namespace bodies are not indented; their ends carry the
    # "}  // namespace" comment.)
    stack = []
    for line in raw.splitlines():
        m = re.match(r"namespace ([\w:]+) \{", line)
        if m:
            stack.append(m.group(1))
            path_now = "::".join(stack)
            if "::" in path_now:
                declared[path_now.split("::")[-1]] = "using namespace " + path_now
        elif re.match(r"namespace \{", line):
            stack.append("")
        elif re.match(r"\}\s*//\s*namespace", line) and stack:
            stack.pop()
    for line in text.splitlines():
        if not line or line[0].isspace() or NOT_DECLARATIONS.search(line):
            continue
        m = re.match(r"#\s*define\s+(\w+)", line)
        if m:
            declared[m.group(1)] = "macro " + path
            continue
        if line.startswith("template"):
            line = re.sub(r"^template\s*<[^>]*>\s*", "", line)
            if not line:
                continue
        m = re.match(r"using namespace ([\w:]+)", line)
        if m:
            if not m.group(1).endswith("_literals"):
                alone = True
            continue
        # The same using-declaration of a type, or namespace alias, in two files is the same
        # entity: they may share a group.
        m = re.match(r"using ([\w:]*::(\w+))\s*;", line)
        if m:
            kind = "type" if m.group(2)[0].isupper() else "using"
            declared[m.group(2)] = kind + " " + m.group(1)
            continue
        m = re.match(r"namespace (\w+)\s*=\s*([\w:]+)\s*;", line)
        if m:
            declared[m.group(1)] = "type " + m.group(2)
            continue
        m = re.match(r"using (\w+)\s*=", line)
        if m:
            declared[m.group(1)] = "alias " + path
            continue
        m = re.match(r"(?:enum\s+(?:class\s+)?|struct\s+|class\s+|union\s+)(\w+)", line)
        if m:
            declared[m.group(1)] = "type " + path
            continue
        # A function or a variable: the last name before the first '(', '=', '{', '[' or ';'.
        head = re.split(r"[(={\[;]", line, maxsplit=1)[0]
        names = [n for n in IDENT.findall(head) if n not in KEYWORDS]
        if names:
            declared[names[-1]] = "name " + path
    # A macro defined before an include may change that header for every later file of a group.
    lines = text.splitlines()
    last_include = max((i for i, l in enumerate(lines) if re.match(r"#\s*include", l)), default=-1)
    if any(re.match(r"#\s*define", l) for l in lines[:last_include]):
        alone = True
    used = set(IDENT.findall(text))
    return declared, used, alone


def own_headers(path, top, headers, every):
    """The tests' own headers (in a tests/ folder or testing/), or with `every` all the project's
    headers, that the file includes, directly or through each other, scanned into `headers`."""
    top = os.path.abspath(top)
    found = set()
    todo = [os.path.abspath(path)]
    while todo:
        current = todo.pop()
        with open(current, encoding="utf-8") as f:
            text = f.read()
        for inc in re.findall(r'^#include "([^"]+)"', text, re.M):
            # As the compiler looks: beside the including file, then from the top folder.
            for full in (os.path.join(os.path.dirname(current), inc), os.path.join(top, inc)):
                if os.path.isfile(full):
                    break
            else:
                continue
            rel = os.path.relpath(os.path.normpath(full), top)
            own = every or rel.startswith("testing/") or "/tests/" in rel
            if rel.startswith("..") or not own or rel in found:
                continue
            found.add(rel)
            if rel not in headers:
                headers[rel] = scan(full)
            todo.append(full)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", type=int, default=8, help="most files in one group")
    parser.add_argument("files", nargs="*")
    parser.add_argument("--top", default=".", help="the folder #include \"...\" names start from")
    parser.add_argument("--headers", choices=("tests", "project"), default="tests",
                        help="whose headers count as part of the files: the tests' or all")
    args = parser.parse_args()
    scanned = {f: scan(f) for f in args.files}
    headers = {}  # header: what scan() found in it
    every = args.headers == "project"
    helpers = {f: own_headers(f, args.top, headers, every) for f in args.files}

    def sees(a, b):
        """Whether file b could pick up a name that file a, or a test header that a includes and
        b does not, declares."""
        da = dict(scanned[a][0])
        for h in helpers[a] - helpers[b]:
            da.update(headers[h][0])
        db, ub, _ = scanned[b]
        for name, what in da.items():
            if name in db:
                if db[name] != what or not what.startswith(("type ", "using ")):
                    return True
            elif name in ub and not what.startswith("type "):
                return True
        return False

    def clash(a, b):
        return sees(a, b) or sees(b, a)

    groups = []
    solo = []
    for f in sorted(args.files):
        if scanned[f][2]:
            solo.append(f)
            continue
        for g in groups:
            if len(g) < args.batch and not any(clash(f, other) for other in g):
                g.append(f)
                break
        else:
            groups.append([f])
    for g in groups:
        if len(g) == 1:
            solo.append(g[0])
    n = 0
    for g in groups:
        if len(g) > 1:
            n += 1
            for f in g:
                print(n, f)
    for f in solo:
        print(0, f)
    for h in sorted(headers):
        print("header", os.path.join(args.top, h))
    return 0


if __name__ == "__main__":
    sys.exit(main())
