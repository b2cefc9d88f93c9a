"""README.md's command blocks, pasted as a user pastes them: each shell block
runs with sh in a fresh copy of the clone after the set-up commands, and
prints what the README says it prints.

Every fenced block of README.md names its kind: `sh` for commands, `text`
for what a command prints or for a synopsis, `c` for C. A `sh` block is run
unless the line before its fence is an HTML comment that starts with
"<!-- not run by the tests:" and says why (the set-up itself, or a build of
the reader's own file). When the paragraph after a `sh` block is "prints",
the `text` block after it is the block's standard output, exactly, with
nothing on standard error. A block that names FSOUND_OUTPUT=wav:PATH must
leave audio at PATH.

The copy of the clone is a folder of links to the clone's top-level files
and folders, with a build folder of its own. Its `linux` folder holds links
to the programs and libraries of the Linux tree that ctest runs from, and
none to that tree's CMake and Ninja files: what a block writes under build/
stays in the copy, and a block that configured or built there could not
touch the tree under test.
"""
import os
import re
import subprocess
import unittest

from e2e_support import HOST, PLUGIN, Audio, make_work_dir, require_plugin

EXAMPLE_PEER = os.environ.get("EXAMPLE_PEER", "")

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(ROOT, "README.md")
KINDS = {"sh", "text", "c"}
NOT_RUN = "<!-- not run by the tests:"


class Block:
    """One fenced block of the README: its kind, its lines, the line its
    fence opens on, and the lines before and after it."""

    def __init__(self, kind, lines, number, before):
        self.kind = kind
        self.lines = lines
        self.number = number
        self.before = before
        self.prints = None

    @property
    def skip_reason(self):
        if self.before.startswith(NOT_RUN) and self.before.endswith("-->"):
            return self.before[len(NOT_RUN):-3].strip()
        return None


def readme_blocks(text):
    """The README's fenced blocks in order, each `sh` block with the output
    that its "prints" paragraph shows, if any."""
    lines = text.splitlines()
    blocks, number = [], 0
    # The blocks, and the paragraphs between them.
    between = [[]]
    while number < len(lines):
        fence = re.match(r"^```(\S*)\s*$", lines[number])
        if not fence:
            between[-1].append(lines[number])
            number += 1
            continue
        end = next((n for n in range(number + 1, len(lines)) if lines[n] == "```"), None)
        if end is None:
            raise AssertionError("README.md line %d: a block that is never closed" % (number + 1))
        before = next((line for line in reversed(between[-1]) if line.strip()), "")
        blocks.append(Block(fence.group(1), lines[number + 1:end], number + 1, before))
        between.append([])
        number = end + 1
    for index, block in enumerate(blocks[:-1]):
        said = [line.strip() for line in between[index + 1] if line.strip()]
        if block.kind == "sh" and said == ["prints"] and blocks[index + 1].kind == "text":
            block.prints = blocks[index + 1].lines
    return blocks


def clone_copy(work):
    """A copy of the clone in WORK: links to its top-level entries, and a
    build/linux of its own with links to the Linux tree's programs and
    libraries."""
    copy = os.path.join(work, "clone")
    tree = os.path.join(copy, "build", "linux")
    os.makedirs(tree)
    for name in os.listdir(ROOT):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(ROOT, name), os.path.join(copy, name))
    built = os.path.dirname(HOST)
    for name in os.listdir(built):
        path = os.path.join(built, name)
        if os.path.isfile(path) and (name.endswith(".so") or os.access(path, os.X_OK)):
            os.symlink(path, os.path.join(tree, name))
    return copy


class ReadmeCommandTests(unittest.TestCase):
    def setUp(self):
        require_plugin(self)
        with open(README, encoding="utf-8") as f:
            self.blocks = readme_blocks(f.read())

    def test_every_block_names_its_kind(self):
        for block in self.blocks:
            with self.subTest(line=block.number):
                self.assertIn(block.kind, KINDS, "README.md line %d: a block of no known kind "
                              "(give it one of %s)" % (block.number, sorted(KINDS)))

    def test_every_block_that_is_not_run_says_why(self):
        for block in self.blocks:
            if block.before.startswith("<!--") and block.kind == "sh":
                with self.subTest(line=block.number):
                    self.assertTrue(block.skip_reason, "README.md line %d: %r does not say why "
                                    "the block is not run" % (block.number, block.before))

    def test_the_blocks_run_as_printed(self):
        # The README's blocks name the tree's outputs by their places in it.
        self.assertEqual({os.path.dirname(PLUGIN), os.path.dirname(EXAMPLE_PEER)},
                         {os.path.dirname(HOST)})
        runnable = [block for block in self.blocks
                    if block.kind == "sh" and block.skip_reason is None]
        self.assertGreaterEqual(len(runnable), 2, "README.md has fewer runnable blocks than the "
                                "stand-in host's and the peer's")
        env = {name: value for name, value in os.environ.items()
               if not name.startswith("FSOUND_")}
        for block in runnable:
            with self.subTest(line=block.number):
                text = "\n".join(block.lines) + "\n"
                if "layout-host" in text:
                    # Output that is the same everywhere: time passes only by
                    # `wait`, and the sound goes into a file.
                    self.assertIn("FSOUND_CLOCK=manual", text)
                    self.assertIn("FSOUND_OUTPUT=wav:", text)
                copy = clone_copy(make_work_dir("readme"))
                with open(os.path.join(copy, "block.sh"), "w") as out:
                    out.write(text)
                proc = subprocess.run(["sh", "-e", "block.sh"], cwd=copy, env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                      timeout=120)
                said = "README.md line %d:\n%s--- stdout\n%s--- stderr\n%s" % (
                    block.number, text, proc.stdout, proc.stderr)
                self.assertEqual(proc.returncode, 0, said)
                if block.prints is not None:
                    self.assertEqual(proc.stdout.splitlines(), block.prints, said)
                    self.assertEqual(proc.stderr, "", said)
                for path in re.findall(r"FSOUND_OUTPUT=wav:(\S+)", text):
                    audio = Audio.read(os.path.join(copy, path))
                    self.assertGreater(audio.frames, 0, said)
                    self.assertGreater(audio.rms(0, audio.duration_ms), 0.01, said)


if __name__ == "__main__":
    unittest.main()
