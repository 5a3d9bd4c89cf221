# Prints the applications menu as freedesktop menus read it, through python3-xdg's menu parser,
# from the menu files and desktop entries that the XDG_* variables point at. One line a
# folder and one an entry, fields separated by tabs:
#   folder <path> <shown name>
#   entry <folder path> <desktop file id> <type> <name> <comment> <exec>
# Only what a menu shows: hidden entries and empty folders are left out, as menus leave them.
import sys

import xdg.Menu


def walk(menu, path):
    for item in menu.getEntries():
        if isinstance(item, xdg.Menu.Menu):
            below = path + "/" + item.Name
            print("\t".join(["folder", below, item.getName()]))
            walk(item, below)
        elif isinstance(item, xdg.Menu.MenuEntry):
            entry = item.DesktopEntry
            print("\t".join(["entry", path, item.DesktopFileID, entry.getType(), entry.getName(),
                             entry.getComment(), entry.getExec()]))


walk(xdg.Menu.parse(), "")
sys.stdout.flush()
