#!/usr/bin/env python3
"""Reads an HTML run report as a browser and an XML tool would: Python's HTML parser for the
content, its XML parser for well-formedness. Checks that the page is self-contained (no script,
no external resource: every src, href and url() names nothing to fetch) and prints what it holds
as JSON on standard output for the caller to check: the verdict, the tables' rows, the aligned
wrong replies and the chart's bars. Exits with 1 and the reason on standard error when the file
is not such a page."""
import html.parser
import json
import re
import sys
import xml.etree.ElementTree as ET


def fail(reason):
    print("report_check: " + reason, file=sys.stderr)
    sys.exit(1)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.verdict = None
        self.rows = []
        self.replies = []
        self.bars = []
        self.links = []
        self.tags = {}
        self._into = None
        self._cell = None

    def handle_starttag(self, tag, attrs):
        self.tags[tag] = self.tags.get(tag, 0) + 1
        attrs = dict(attrs)
        for name, value in attrs.items():
            if name in ("src", "href", "action", "srcset") or "url(" in (value or ""):
                self.links.append(value)
        if attrs.get("id") == "verdict":
            self.verdict = ""
            self._into = "verdict"
        if tag == "pre":
            self.replies.append("")
            self._into = "pre"
        if tag == "tr":
            self.rows.append([])
        if tag in ("td", "th"):
            self._cell = ""
        if tag == "rect":
            self.bars.append(attrs.get("fill"))

    def handle_endtag(self, tag):
        if tag in ("p", "pre"):
            self._into = None
        if tag in ("td", "th") and self._cell is not None:
            self.rows[-1].append(self._cell)
            self._cell = None

    def handle_data(self, data):
        if self._into == "verdict":
            self.verdict += data
        elif self._into == "pre":
            self.replies[-1] += data
        if self._cell is not None:
            self._cell += data
        if "url(" in data:
            self.links.append(data)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    try:
        ET.fromstring(re.sub(r"^<!DOCTYPE html>", "", text))
    except ET.ParseError as e:
        fail("not well-formed: %s" % e)
    page = Page()
    page.feed(text)
    page.close()
    if page.tags.get("script"):
        fail("the page has a script")
    for tag in ("link", "img", "iframe", "object", "embed"):
        if page.tags.get(tag):
            fail("the page loads a <%s>" % tag)
    if page.links:
        fail("the page refers to %r" % page.links[0])
    if page.verdict is None:
        fail("no verdict")
    json.dump({"verdict": page.verdict, "rows": page.rows, "replies": page.replies,
               "bars": page.bars}, sys.stdout)


main()
