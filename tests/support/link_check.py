#!/usr/bin/python3
"""Every link and picture of every page under the folders given leads
somewhere: a relative href or src names a file that is there, and its
#anchor an id (or a name) on that page.  Prints each broken one, as
PAGE: TARGET (why), and exits with 1 when there is any, 2 on bad usage.

    link_check.py DIR...
"""
import html.parser
import pathlib
import sys
import urllib.parse


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links, self.ids = [], set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("id", "name") and value:
                self.ids.add(value)
            if name in ("href", "src") and value:
                self.links.append(value)


def read(path, pages={}):
    if path not in pages:
        page = Page()
        page.feed(path.read_text(errors="replace"))
        pages[path] = page
    return pages[path]


def broken(path):
    for link in read(path).links:
        parts = urllib.parse.urlsplit(link)
        if parts.scheme or parts.netloc or link.startswith("data:"):
            continue
        target = (path.parent / urllib.parse.unquote(parts.path)).resolve() if parts.path else path
        if not target.is_file():
            yield f"{path}: {link} (no such file)"
        elif parts.fragment and target.suffix == ".html" and urllib.parse.unquote(parts.fragment) not in read(target).ids:
            yield f"{path}: {link} (no such anchor)"


def main(folders):
    if not folders:
        print(__doc__, file=sys.stderr)
        return 2
    bad = [line for folder in folders for page in sorted(pathlib.Path(folder).rglob("*.html")) for line in broken(page)]
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
