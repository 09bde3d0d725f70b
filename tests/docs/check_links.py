#!/usr/bin/env python3
"""Every relative link in the README and in docs/ leads somewhere.

A link to a file must name a file or folder that exists inside the source tree; a link with an
anchor (`table.md#the-api`, or `#the-api` within the same file) must name a heading of that
Markdown file, by the slug GitHub gives it. Links in code (fenced or indented blocks, `code
spans`) are text, not links. Each broken link is named with its file and line; the exit status
is 1 if there is any.

    check_links.py SOURCE_DIR
"""
import os
import re
import sys
import unicodedata
import urllib.parse

# [text](target) or ![alt](target), the text possibly holding one level of brackets; the target
# optionally in <>, optionally followed by a title.
INLINE_LINK = re.compile(
    r'!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^\s()]+)(?:\s+(?:"[^"]*"|\'[^\']*\'))?\s*\)')
REFERENCE_DEFINITION = re.compile(r'^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)')
ATX_HEADING = re.compile(r'^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$')
SETEXT_UNDERLINE = re.compile(r'^ {0,3}(=+|-+)[ \t]*$')
FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
CODE_SPAN = re.compile(r'(`+)(?:(?!\1).)+?\1')
HTML_ANCHOR = re.compile(r'<a\s[^>]*\b(?:name|id)\s*=\s*"([^"]+)"', re.IGNORECASE)
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')


def prose_lines(text):
    """(line number, line) for each line that is not code, code spans blanked out."""
    fence = None
    previous_blank = True
    in_indented_code = False
    for number, line in enumerate(text.split('\n'), start=1):
        if fence:
            if re.match(r'^ {0,3}' + re.escape(fence[0]) + '{' + str(len(fence)) + r',}\s*$', line):
                fence = None
            previous_blank = False
            continue
        opening = FENCE.match(line)
        if opening:
            fence = opening.group(1)
            continue
        blank = not line.strip()
        indented = line.startswith('    ') or line.startswith('\t')
        if indented and not blank and (previous_blank or in_indented_code):
            in_indented_code = True
            previous_blank = False
            continue
        if not blank:
            in_indented_code = False
        previous_blank = blank
        yield number, CODE_SPAN.sub(lambda m: ' ' * len(m.group(0)), line)


def slug(heading):
    """The anchor GitHub gives a heading: its text in lower case, spaces as hyphens, and only
    letters, marks, digits, hyphens and underscores kept."""
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', heading)   # a link shows its text
    text = re.sub(r'<[^>]+>', '', text)                         # tags show nothing
    kept = []
    for char in text.strip().lower():
        if char == ' ':
            kept.append('-')
        elif char in '-_' or unicodedata.category(char)[0] in 'LMN':
            kept.append(char)
    return ''.join(kept)


def anchors(text):
    """Every anchor a Markdown text offers: its headings' slugs (a repeated one gets -1, -2, …)
    and the names of its HTML anchors."""
    found = set()
    seen = {}
    previous = None
    for _, line in prose_lines(text):
        heading = None
        atx = ATX_HEADING.match(line)
        if atx:
            heading = atx.group(2) or ''
        elif previous and SETEXT_UNDERLINE.match(line) and not ATX_HEADING.match(previous):
            heading = previous
        if heading is not None:
            base = slug(heading.replace('`', ''))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f'{base}-{count}')
            previous = None
            continue
        found.update(HTML_ANCHOR.findall(line))
        previous = line if line.strip() and not line.lstrip().startswith(('|', '-', '*', '>')) else None
    return found


def links(text):
    """(line number, target) of every link and image in a Markdown text's prose."""
    for number, line in prose_lines(text):
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1).strip('<>')
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1).strip('<>')


def broken_links(root, files):
    """A message for each broken relative link in the given Markdown files (paths relative to
    root), and the number of relative links checked."""
    root = os.path.realpath(root)
    problems = []
    checked = 0
    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            with open(path, encoding='utf-8') as file:
                anchor_cache[path] = anchors(file.read())
        return anchor_cache[path]

    for name in files:
        source = os.path.join(root, name)
        with open(source, encoding='utf-8') as file:
            text = file.read()
        for number, target in links(text):
            if SCHEME.match(target) or target.startswith('//'):
                continue                                  # an address elsewhere, not a file here
            checked += 1
            where = f'{name}:{number}: "{target}"'
            path_part, _, fragment = target.partition('#')
            path_part = urllib.parse.unquote(path_part)
            if path_part.startswith('/'):
                resolved = os.path.join(root, path_part.lstrip('/'))
            elif path_part:
                resolved = os.path.join(os.path.dirname(source), path_part)
            else:
                resolved = source
            resolved = os.path.realpath(resolved)
            shown = os.path.relpath(resolved, root)
            if resolved != root and not resolved.startswith(root + os.sep):
                problems.append(f'{where}: leads out of the source tree')
                continue
            if not os.path.exists(resolved):
                problems.append(f'{where}: no file {shown}')
                continue
            if not fragment:
                continue
            if not resolved.endswith('.md') or not os.path.isfile(resolved):
                problems.append(f'{where}: an anchor into {shown}, which is not a Markdown file')
                continue
            fragment = urllib.parse.unquote(fragment)
            if fragment not in anchors_of(resolved):
                problems.append(f'{where}: no heading "#{fragment}" in {shown}')
    return problems, checked


def documents(root):
    """The README and every Markdown file of docs/, relative to root."""
    names = ['README.md']
    docs = os.path.join(root, 'docs')
    if os.path.isdir(docs):
        names += sorted(os.path.join('docs', name) for name in os.listdir(docs) if name.endswith('.md'))
    return names


def main(argv):
    if len(argv) != 2:
        print('usage: check_links.py SOURCE_DIR', file=sys.stderr)
        return 2
    root = argv[1]
    names = documents(root)
    missing = [name for name in names if not os.path.isfile(os.path.join(root, name))]
    if missing:
        print(f'check_links.py: no {", ".join(missing)} in {root}', file=sys.stderr)
        return 1
    problems, checked = broken_links(root, names)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f'{len(problems)} broken link(s) of {checked} in {len(names)} files', file=sys.stderr)
        return 1
    print(f'{checked} relative links in {len(names)} files, every one leads somewhere')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
