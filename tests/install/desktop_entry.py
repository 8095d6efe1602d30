"""Reads a desktop entry as a menu does: the [Desktop Entry] group, string
escapes, and Exec split into arguments by the rules menus quote them by:
double quotes, with a backslash before a quote, backquote, dollar sign or
backslash inside them, and %% for a percent sign."""

_STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
# Inside a quoted Exec argument a backslash escapes only these.
_QUOTED_ESCAPES = '"`$\\'


def _unescape(value):
    out, chars = [], iter(value)
    for ch in chars:
        if ch == "\\":
            nxt = next(chars, "")
            out.append(_STRING_ESCAPES.get(nxt, "\\" + nxt))
        else:
            out.append(ch)
    return "".join(out)


def read(path):
    """{key: value} of the [Desktop Entry] group, string escapes undone."""
    entries, group = {}, None
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("["):
            group = line.strip()
            continue
        if group == "[Desktop Entry]":
            key, _, value = line.partition("=")
            assert key.strip() not in entries, f"{key} given twice"
            entries[key.strip()] = _unescape(value.strip())
    return entries


def exec_argv(exec_value):
    """The arguments of an (unescaped) Exec value; "%%" stands for "%"."""
    argv, current, quoted, started = [], [], False, False
    chars = iter(exec_value)
    for ch in chars:
        if quoted:
            if ch == '"':
                quoted = False
            elif ch == "\\":
                nxt = next(chars, "")
                assert nxt in _QUOTED_ESCAPES, f"\\{nxt} is no escape in a quoted argument"
                current.append(nxt)
            else:
                current.append(ch)
        elif ch == '"':
            quoted = started = True
        elif ch == " ":
            if started:
                argv.append("".join(current))
            current, started = [], False
        else:
            current.append(ch)
            started = True
    assert not quoted, "an unclosed quote in Exec"
    if started:
        argv.append("".join(current))
    out = []
    for argument in argv:
        assert "%" not in argument.replace("%%", ""), f"a field code in {argument!r}"
        out.append(argument.replace("%%", "%"))
    return out
