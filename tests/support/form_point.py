#!/usr/bin/env python3
"""Prints "x y", the centre of a control of a Qt Designer form (.ui) in the
window's own pixels, as the form's design places it, for a scripted click.

Usage: form_point.py FORM_UI CONTROL_NAME"""
import sys
import xml.etree.ElementTree as tree

form, name = sys.argv[1], sys.argv[2]
for widget in tree.parse(form).iter("widget"):
    if widget.get("name") == name:
        rect = widget.find("property[@name='geometry']/rect")
        x, y, w, h = (int(rect.findtext(k)) for k in ("x", "y", "width", "height"))
        print(x + w // 2, y + h // 2)
        break
else:
    sys.exit(f"no control {name} in {form}")
