#!/usr/bin/env python3
"""The link checker itself, on small trees of its own: the slugs it gives headings, the links it
finds and those it leaves as code, and each kind of broken link named with its file and line."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_links.py')


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as file:
            file.write(textwrap.dedent(text))


class Slugs(unittest.TestCase):
    def test_headings_as_github_names_them(self):
        cases = [
            ("The score table's tests", 'the-score-tables-tests'),
            ('What "verified" means', 'what-verified-means'),
            ('`make run` and `make test`', 'make-run-and-make-test'),
            ('C++ & Qt 6', 'c--qt-6'),
            ('Several servers on one PostgreSQL', 'several-servers-on-one-postgresql'),
            ('ゲームスタート の 画面', 'ゲームスタート-の-画面'),
            ('snake_case and kebab-case', 'snake_case-and-kebab-case'),
            ('A [linked](other.md) word', 'a-linked-word'),
        ]
        for heading, expected in cases:
            with self.subTest(heading=heading):
                self.assertEqual(check_links.slug(heading.replace('`', '')), expected)

    def test_anchors_of_a_text(self):
        text = textwrap.dedent("""\
            # Title
            ## Twice
            ## Twice
            Setext heading
            --------------
            ## Closed heading ##
            <a id="custom"></a>

                # not a heading, code
            ```
            # nor this
            ```
            """)
        self.assertEqual(check_links.anchors(text),
                         {'title', 'twice', 'twice-1', 'setext-heading', 'closed-heading', 'custom'})


class Links(unittest.TestCase):
    def test_links_found_and_code_left_alone(self):
        text = textwrap.dedent("""\
            A [link](a.md) and an ![image](pic.png "title") and [two](b.md#x) [on](<c d.md>) a line.
            Text with `[code](not-a-link.md)` inside.

                [indented code](not-a-link.md)

            ```
            [fenced code](not-a-link.md)
            ```
            - a list item with [a link](e.md)

            [ref]: f.md
            """)
        self.assertEqual(list(check_links.links(text)),
                         [(1, 'a.md'), (1, 'pic.png'), (1, 'b.md#x'), (1, 'c d.md'), (9, 'e.md'),
                          (11, 'f.md')])


class Tree(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = self.directory.name

    def tearDown(self):
        self.directory.cleanup()

    def check(self):
        return subprocess.run([sys.executable, CHECKER, self.root], capture_output=True, text=True)

    def test_good_links_pass(self):
        write_tree(self.root, {
            'README.md': """\
                # Game
                [play](docs/playing.md), [keys](docs/playing.md#the-keys), [here](#game),
                [licence](LICENSE), [the tests](tests/), ![shot](docs/shot.png),
                [elsewhere](https://example.org/missing.md#nothing), [mail](mailto:a@b.c)
                """,
            'docs/playing.md': """\
                # Playing
                ## The keys
                Back to the [README](../README.md#game), [same file](#playing),
                [by root](/README.md).
                """,
            'docs/shot.png': '',
            'LICENSE': '',
            'tests/x.txt': '',
        })
        result = self.check()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('9 relative links in 2 files', result.stdout)

    def test_each_broken_link_is_named(self):
        write_tree(self.root, {
            'README.md': """\
                # Game
                [gone](docs/gone.md)
                [no heading](docs/table.md#the-api)
                [same file](#nowhere)
                [anchor into a picture](docs/shot.png#top)
                [outside](../outside.md)
                `[in code](also-gone.md)` is fine
                """,
            'docs/table.md': """\
                # The table
                [up](../README.md#game) and [broken up](../README.md#games)
                """,
            'docs/shot.png': '',
        })
        result = self.check()
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.splitlines()
        expected = [
            'README.md:2: "docs/gone.md": no file docs/gone.md',
            'README.md:3: "docs/table.md#the-api": no heading "#the-api" in docs/table.md',
            'README.md:4: "#nowhere": no heading "#nowhere" in README.md',
            'README.md:5: "docs/shot.png#top": an anchor into docs/shot.png, which is not a Markdown file',
            'README.md:6: "../outside.md": leads out of the source tree',
            'docs/table.md:2: "../README.md#games": no heading "#games" in README.md',
            '6 broken link(s) of 7 in 2 files',
        ]
        self.assertEqual(errors, expected)

    def test_a_tree_without_its_readme_fails(self):
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn('no README.md', result.stderr)


if __name__ == '__main__':
    unittest.main()
