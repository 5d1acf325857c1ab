#!/usr/bin/env python3
"""Each program's --help and its manual page name the same options, keys and
verbs: every one the help lists is an item of the page's OPTIONS or COMMANDS,
and every item there is in the help.

Arguments: <folder of the page sources> <program>=<path> ...
The help's words: the options (-x, --long) and the verbs that start an
alternative ("[a | b]", "a | b") of its usage lines, and the first column of
its indented table ("  --scenario FILE  ...", "  ARCHIVE=FILE  ...",
"  install  ..."; a key is its name before "="). The page's words: the bold
terms on the item lines (those starting with "*") of its OPTIONS and COMMANDS
sections."""

import pathlib
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
VERB = re.compile(r"(?:^|[\[|\]])\s*([a-z][a-z-]*)(?=[\s\]|]|$)")
BOLD = re.compile(r"\*([^*]+)\*")


def word(term):
    term = term.strip()
    return term.split("=", 1)[0] + "=" if "=" in term else term.split()[0]


def help_words(program, text):
    lines = text.splitlines()
    usage = [lines[0]]
    for line in lines[1:]:
        if re.match(r"\s+(\||" + re.escape(program) + r"\b)", line):
            usage.append(line)
        else:
            break
    words = set()
    for line in usage:
        line = re.sub(r"^\s*[Uu]sage:\s*", "", line).replace(program, " ")
        words.update(OPTION.findall(line))
        words.update(VERB.findall(line))
    for line in lines:
        item = re.match(r"  (\S.*?)(?:\s{2,}|$)", line)
        if item:
            for term in item.group(1).split(", "):
                words.add(word(term))
    return words


def page_words(text):
    words = set()
    section = None
    for line in text.splitlines():
        heading = re.match(r"#\s+(\S.*)", line)
        if heading:
            section = heading.group(1).strip()
        elif section in ("OPTIONS", "COMMANDS") and line.startswith("*"):
            words.update(word(term) for term in BOLD.findall(line))
    return words


def main():
    pages = pathlib.Path(sys.argv[1])
    failures = 0
    for argument in sys.argv[2:]:
        program, path = argument.split("=", 1)
        sources = list(pages.glob(program + ".[0-9].scd"))
        if len(sources) != 1:
            print(f"FAIL: {program}: no single page source {program}.<section>.scd in {pages}")
            failures += 1
            continue
        run = subprocess.run([path, "--help"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if run.returncode != 0 or not run.stdout:
            print(f"FAIL: {program} --help: status {run.returncode}\n{run.stdout}{run.stderr}")
            failures += 1
            continue
        in_help = help_words(program, run.stdout)
        in_page = page_words(sources[0].read_text())
        for missing, where, other in ((in_help - in_page, sources[0].name, "--help"),
                                      (in_page - in_help, f"{program} --help", sources[0].name)):
            if missing:
                print(f"FAIL: {where} lacks what {other} names: {' '.join(sorted(missing))}")
                failures += 1
        if not in_help:
            print(f"FAIL: {program} --help names nothing")
            failures += 1
    if failures:
        sys.exit(1)
    print(f"PASS: {len(sys.argv) - 2} programs' help and manual pages agree")


if __name__ == "__main__":
    main()
