#!/usr/bin/env python3
"""Renders the operator's guide (Markdown, the source) to one HTML page that any browser on the station
opens, with its pictures beside it as the package lays them out (operator-guide/*.png).

    tools/render_guide.py GUIDE.md OUT.html [--standin]

--standin   the page opens with the stand-in warning: the package's program carries test data

A contents list takes the place of the line `<!-- contents -->`. A picture that does not exist, or a link
to a file the package does not hold, stops the build.
"""
import argparse
import html
import html.parser
import os
import sys

import markdown

CONTENTS_MARK = "<!-- contents -->"

STANDIN_WARNING = (
    '<p class="standin"><strong>STAND-IN BUILD: NOT FOR TRANSMITTERS.</strong> The program in this package '
    "carries test data in place of the firmware. Never use it on a real transmitter: it would erase the "
    "transmitter's application and write bytes that are not firmware.</p>\n")

STYLE = """
body { font-family: "Segoe UI", Tahoma, Arial, sans-serif; font-size: 11pt; line-height: 1.45;
       max-width: 60em; margin: 1.5em auto; padding: 0 1em; color: #1a1a1a; }
h1 { font-size: 1.6em; } h2 { font-size: 1.3em; margin-top: 1.8em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.8em 0; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
img { max-width: 100%; border: 1px solid #ccc; margin: 0.4em 0; }
code { font-family: Consolas, "Courier New", monospace; background: #f3f3f3; padding: 0 0.2em; }
.standin { border: 3px solid #c00; background: #fee; padding: 0.6em; font-size: 1.1em; }
.contents { background: #f6f6f6; padding: 0.4em 1em; }
"""


class References(html.parser.HTMLParser):
    """The pictures and links of the rendered body, and the text of its first heading."""

    def __init__(self):
        super().__init__()
        self.pictures, self.links, self.title, self._in_h1 = [], [], "", False

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "img":
            self.pictures.append(attributes.get("src", ""))
        elif tag == "a" and "href" in attributes:
            self.links.append(attributes["href"])
        elif tag == "h1" and not self.title:
            self._in_h1 = True

    def handle_endtag(self, tag):
        if tag == "h1":
            self._in_h1 = False

    def handle_data(self, data):
        if self._in_h1:
            self.title += data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("guide")
    parser.add_argument("out")
    parser.add_argument("--standin", action="store_true")
    options = parser.parse_args()

    with open(options.guide, encoding="utf-8") as f:
        source = f.read()
    converter = markdown.Markdown(extensions=["tables", "toc", "sane_lists"],
                                  extension_configs={"toc": {"toc_depth": "2-2"}})
    body = converter.convert(source)
    body = body.replace(CONTENTS_MARK, '<nav class="contents">\n<p><strong>Contents</strong></p>\n%s</nav>'
                        % converter.toc.replace('<div class="toc">', "").replace("</div>", ""))

    references = References()
    references.feed(body)
    here = os.path.dirname(os.path.abspath(options.guide))
    problems = ["picture %s: no such file" % src for src in references.pictures
                if not os.path.isfile(os.path.join(here, src))]
    problems += ["link %s: not a place in the guide or on the web" % href for href in references.links
                 if not href.startswith(("#", "https://", "http://", "mailto:"))]
    if not references.title:
        problems.append("the guide has no title (a first-level heading)")
    for problem in problems:
        print("render_guide: %s: %s" % (options.guide, problem), file=sys.stderr)
    if problems:
        return 1

    page = ('<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n%s%s\n</body>\n</html>\n"
            % (html.escape(references.title), STYLE, STANDIN_WARNING if options.standin else "", body))
    with open(options.out, "w", encoding="utf-8", newline="\n") as out:
        out.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
