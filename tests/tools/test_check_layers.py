"""The layer check that ./dev lint runs: a tree with its includes in one
direction passes, and each way of breaking the direction is caught and
named, with the file and line to look at."""

import pathlib
import sys

import check_layers
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

# A small tree with one module in every layer, each including the one below.
CLEAN = {
    "app/main.cpp": '#include "frmtest/frmtest.h"\n',
    "frmtest/frmtest.h": '#include <string>\n#include "platform/application.h"\n',
    "frmtest/frmtest.cpp": '#include "frmtest/frmtest.h"\n',
    "platform/application.h": '#include "platform/forms.h"\n',
    "platform/forms.h": '#include <gtk/gtk.h>\n#include "platform/controls.h"\n',
    "platform/forms.cpp": '#include "platform/forms.h"\n#include "platform/event_loop.h"\n',
    "platform/controls.h": '#include "platform/gtkx/owned.h"\n',
    "platform/tray/tray_icon.cpp": '#include "platform/first_paint.h"\n',
    "platform/event_loop.h": '#include "platform/gtkx/owned.h"\n',
    "platform/first_paint.h": '#include "platform/event_loop.h"\n',
    "platform/gtkx/owned.h": "#include <glib.h>\n",
    "platform/graphics/ico_decoder.h": "#include <cstdint>\n",
    "platform/graphics/ico_decoder.cpp": '#include "platform/graphics/ico_decoder.h"\n'
                                         "#include <png.h>\n",
}


def tree(tmp_path, extra):
    for name, text in {**CLEAN, **extra}.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


def test_the_clean_tree_and_the_repository_pass(tmp_path):
    assert check_layers.check(tree(tmp_path, {})) == []
    assert check_layers.check(ROOT) == []


@pytest.mark.parametrize("extra, fault", [
    # A component reaching up to the application object.
    ({"platform/dialogs.cpp": '#include "platform/application.h"\n'},
     "platform/dialogs.cpp:1: includes platform/application.h, which is above it "
     "(components -> application)"),
    # The owners reaching up to the services they serve.
    ({"platform/gtkx/signal.h": '#include <glib.h>\n#include "platform/event_loop.h"\n'},
     "platform/gtkx/signal.h:2: includes platform/event_loop.h, which is above it "
     "(gtkx -> event-loop services)"),
    # Within one layer, through a source file: the header and its source
    # are one module.
    ({"platform/controls.cpp": '#include "platform/forms.h"\n'},
     "include cycle: platform/controls -> platform/forms -> platform/controls"),
    ({"platform/event_loop.cpp": '#include "platform/first_paint.h"\n'},
     "include cycle: platform/event_loop -> platform/first_paint -> platform/event_loop"),
    ({"platform/graphics/ico_decoder.cpp": "#include <gdk-pixbuf/gdk-pixbuf.h>\n"},
     "platform/graphics/ico_decoder.cpp:1: includes <gdk-pixbuf/gdk-pixbuf.h>, but the decoder "
     "is pure code, tested and fuzzed without the toolkit"),
    ({"frmtest/frmtest.cpp": '#include "frmtest/frmtest.h"\n#include <gtk/gtk.h>\n'},
     "frmtest/frmtest.cpp:2: includes <gtk/gtk.h>, but the main window module knows nothing "
     "of the toolkit"),
])
def test_each_break_is_named(tmp_path, extra, fault):
    assert check_layers.check(tree(tmp_path, extra)) == [fault]


def test_the_command_fails_and_says_why(tmp_path, capsys, monkeypatch):
    root = tree(tmp_path, {"platform/menus.h": '#include "platform/application.h"\n'})
    monkeypatch.setattr(sys, "argv", ["check_layers.py", str(root)])
    assert check_layers.main() == 1
    assert "platform/menus.h:1: includes platform/application.h" in capsys.readouterr().err
