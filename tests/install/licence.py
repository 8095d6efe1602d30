"""The licence as three places state it: the LICENSE file (the MIT licence's
own text), Debian's machine-readable copyright file, and the AppStream
metadata's SPDX id. Each reader gives the holder and the terms as plain
words, so the three can be compared."""

import re

# The MIT licence as the SPDX list has it, after its copyright line.
MIT_TERMS = """
Permission is hereby granted, free of charge, to any person obtaining a copy of this
software and associated documentation files (the "Software"), to deal in the Software
without restriction, including without limitation the rights to use, copy, modify,
merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
permit persons to whom the Software is furnished to do so, subject to the following
conditions:

The above copyright notice and this permission notice shall be included in all copies
or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A
PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT
HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF
CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE
OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
"""
# The same licence's name in SPDX (AppStream) and in Debian's format.
SPDX_ID = "MIT"
DEBIAN_NAME = "Expat"


def words(text):
    return " ".join(text.split())


def read_licence_file(text):
    """(holder, years, terms) of a LICENSE file in the MIT licence's layout."""
    m = re.match(r"\s*MIT License\s+Copyright \(c\) ([0-9, -]+) (.+?)\n(.*)\Z", text, re.S)
    assert m, f"not the MIT licence's layout:\n{text}"
    return m.group(2).strip(), m.group(1).strip(), words(m.group(3))


def _paragraphs(text):
    """Debian control-style paragraphs: {field: value}, a continuation line
    joined on with its leading space dropped and a lone "." as a blank line."""
    out = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t"):
                assert name, f"a continuation line with no field: {line!r}"
                rest = line[1:]
                fields[name] += "\n" + ("" if rest.strip() == "." else rest)
            else:
                name, _, value = line.partition(":")
                assert _, f"no field in {line!r}"
                fields[name] = value.strip()
        out.append(fields)
    return out


def read_copyright_file(text):
    """(format URL, {files pattern: (copyright, licence name, terms)})."""
    header, *rest = _paragraphs(text)
    files = {}
    for paragraph in rest:
        name, _, terms = paragraph["License"].partition("\n")
        files[paragraph["Files"]] = (paragraph["Copyright"], name.strip(), words(terms))
    return header.get("Format"), files
