#!/usr/bin/env python3
"""Measure the pages of the HTML layout table in a browser; the tests compare the client with the result.

    tools/measure-html-rects.py [--all] [--chromium PATH] [PAGE...]

The pages are tests/data/html/browser/*.html (each one the markup a module would load, without the
element defaults, which come from defaults.css beside them, as a module's style file gives them).
For each page this loads defaults.css and the page into headless Chromium with a 640 x 480 page area, makes
the changes the page names (below), reads getBoundingClientRect() of every element with an id, rounds the
edges to whole pixels, and writes the rectangles [x, y, width, height] under "browser" in expected.json.

A page changed once loaded names each change in a comment of its own, in order:
    <!-- run: remove #id -->                  the element goes
    <!-- run: text #id some words -->         the element's text becomes the words
    <!-- run: width #id 400px -->             the element's width
    <!-- run: append #id <td id=x></td> -->   the markup goes in at the element's end
The client's test makes the same changes through the widgets' calls once the page has settled. Only pages without browser
rectangles are measured, unless --all or page names are given. The "client" entries of expected.json
(the rectangles where the client differs from the browser, with the reason) are written by hand and
kept as they are; the test fails on a listed difference that no longer differs.

The browser gets what the client has without a style sheet: no default margins, paddings or cell
spacing, DejaVu Sans (the Debian package fonts-dejavu-core, the same file as the sample's
data/fonts/ttf/DejaVuSans.ttf) at 12 pixels, the test font of the client, and lines 15 pixels high,
the line height of that font in the client, so that text boxes compare by their lines.

To re-measure (not run by CI, which only compares):
    apt-get install -y chromium chromium-driver fonts-dejavu-core
    tools/measure-html-rects.py --all
then run the test (ctest -R HtmlBrowserTable) and look at every rectangle that changed.
"""
import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = os.path.join(ROOT, 'tests', 'data', 'html', 'browser')
EXPECTED = os.path.join(PAGES, 'expected.json')

HARNESS_STYLE = """<style>
* { margin: 0; padding: 0; border-spacing: 0 }
html { font-family: "DejaVu Sans"; font-size: 12px; line-height: 15px; overflow: hidden }
</style>
"""

MEASURE_SCRIPT = """<script>
window.addEventListener('load', function () {
  var rects = {};
  document.querySelectorAll('body [id]').forEach(function (e) {
    var r = e.getBoundingClientRect();
    var left = Math.round(r.left), top = Math.round(r.top);
    rects[e.id] = [left, top, Math.round(r.right) - left, Math.round(r.bottom) - top];
  });
  var out = document.createElement('pre');
  out.id = '__rects';
  out.textContent = JSON.stringify(rects);
  document.documentElement.appendChild(out);
});
</script>
"""

CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync',
                  '--hide-scrollbars', '--virtual-time-budget=3000', '--dump-dom']
# The page area of the client's test host.
VIEWPORT = (640, 480)

VIEWPORT_SCRIPT = """<script>
window.addEventListener('load', function () {
  var out = document.createElement('pre');
  out.id = '__rects';
  out.textContent = JSON.stringify([innerWidth, innerHeight]);
  document.documentElement.appendChild(out);
});
</script>
"""


def dump(chromium, document, window, work):
    path = os.path.join(work, 'page.html')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(document)
    profile = tempfile.mkdtemp(prefix='profile-', dir=work)
    try:
        run = subprocess.run([chromium, *CHROMIUM_FLAGS, f'--window-size={window[0]},{window[1]}', '--user-data-dir=' + profile,
                              'file://' + path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    found = re.search(r'<pre id="__rects">(.*?)</pre>', run.stdout, re.S)
    if not found:
        sys.exit(f'no result in the browser output\n{run.stderr[-2000:]}')
    return json.loads(html.unescape(found.group(1)))


def window_for_viewport(chromium, work):
    # The window size counts the browser's own frame: grow it until the page area is the host's.
    window = VIEWPORT
    for _ in range(3):
        inner = dump(chromium, '<!DOCTYPE html>' + VIEWPORT_SCRIPT, window, work)
        if tuple(inner) == VIEWPORT:
            return window
        window = (window[0] + VIEWPORT[0] - inner[0], window[1] + VIEWPORT[1] - inner[1])
    sys.exit(f'the page area stays {inner[0]} x {inner[1]}, not {VIEWPORT[0]} x {VIEWPORT[1]}')


RUN = re.compile(r'<!--\s*run:\s*(remove|text|width|append)\s+#([\w-]+)\s*(.*?)\s*-->', re.S)
RUN_JS = {
    'remove': 'e.remove();',
    'text': 'e.textContent = a;',
    'width': 'e.style.width = a;',
    'append': "e.insertAdjacentHTML('beforeend', a);",
}


def changes_script(page):
    # Runs on load before the measuring listener, which was added after it.
    steps = [f'e = document.getElementById({json.dumps(id)}); a = {json.dumps(arg)}; {RUN_JS[what]}'
             for what, id, arg in RUN.findall(page)]
    if not steps:
        return ''
    return ("<script>window.addEventListener('load', function () { var e, a; " + ' '.join(steps) + ' });</script>\n')


def measure(chromium, defaults, page_file, window, work):
    with open(page_file, encoding='utf-8') as f:
        page = f.read()
    document = ('<!DOCTYPE html><meta charset="utf-8">' + HARNESS_STYLE + '<style>' + defaults + '</style>\n' + page +
                changes_script(page) + MEASURE_SCRIPT)
    return dump(chromium, document, window, work)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--all', action='store_true', help='measure every page again')
    parser.add_argument('--chromium', default=shutil.which('chromium') or 'chromium')
    parser.add_argument('pages', nargs='*', help='page names (file names without .html) to measure again')
    args = parser.parse_args()

    with open(os.path.join(PAGES, 'defaults.css'), encoding='utf-8') as f:
        defaults = f.read()
    expected = {}
    if os.path.exists(EXPECTED):
        with open(EXPECTED, encoding='utf-8') as f:
            expected = json.load(f)
    names = sorted(n[:-5] for n in os.listdir(PAGES) if n.endswith('.html'))
    for name in list(expected):
        if name not in names:
            print(f'{name}: page removed, dropped')
            del expected[name]
    with tempfile.TemporaryDirectory(prefix='html-rects-') as work:
        window = window_for_viewport(args.chromium, work)
        for name in names:
            entry = expected.setdefault(name, {})
            if not (args.all or name in args.pages or 'browser' not in entry):
                continue
            entry['browser'] = measure(args.chromium, defaults, os.path.join(PAGES, name + '.html'), window, work)
            entry.setdefault('client', {})
            print(f'{name}: {len(entry["browser"])} rectangles')
    with open(EXPECTED, 'w', encoding='utf-8') as f:
        f.write(format_expected(expected))


def format_expected(expected):
    # One rectangle a line, so that a change of one shows as one line.
    lines = ['{']
    for i, name in enumerate(sorted(expected)):
        entry = expected[name]
        lines.append(f'  {json.dumps(name)}: {{')
        lines.append('    "browser": {')
        rects = [f'      {json.dumps(k)}: {json.dumps(v)}' for k, v in sorted(entry.get('browser', {}).items())]
        lines.append(',\n'.join(rects))
        lines.append('    },')
        lines.append('    "client": {')
        client = [f'      {json.dumps(k)}: {json.dumps(v, ensure_ascii=False)}' for k, v in sorted(entry.get('client', {}).items())]
        lines.append(',\n'.join(client))
        lines.append('    }')
        lines.append('  }' + (',' if i + 1 < len(expected) else ''))
    lines.append('}')
    return '\n'.join(line for line in lines if line != '') + '\n'


if __name__ == '__main__':
    main()
