"""The report's page in a real headless browser: it loads offline without a console error,
every link and figure resolves, the warnings and the summary figures come first, and the
tables sort."""

import os
import shutil
import urllib.parse

import pytest

from aviary.commands import report, synthetic

import browser

TESTS = 10  # f1..f10: a sort as text would put f10 before f2


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    program = browser.executable()
    if program is None:
        pytest.skip("chromium is not installed: the page is not checked in a browser")
    session = browser.Browser(program, str(tmp_path_factory.mktemp("profile")))
    yield session
    session.close()


class WithSummary(report.Report):
    """A report with one figure across the functions, as the page shows them."""

    def summary_figures(self, out):
        os.makedirs(os.path.join(out, "summary"), exist_ok=True)
        shutil.copy(os.path.join(out, "figures", "convergence_f1_D10.png"),
                    os.path.join(out, "summary", "all_D10.png"))
        with open(os.path.join(out, "summary", "all_D10.csv"), "w") as target:
            target.write("program,value\nosprey,1\n")
        return [("All functions, D = 10", ["summary/all_D10.png"], "summary/all_D10.csv",
                 "A figure over every function.")]


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("c") / "camp")
    synthetic.write_campaign(directory, tests=range(1, TESTS + 1), dimensions=[10], runs=4,
                             iterations=60, population=10, budget=lambda d: 50 * d)
    # One job not done: a partial campaign, which the top of the page must say.
    os.remove(os.path.join(directory, "jobs", "heron", "f3_D10", "r1", "done.json"))
    out = os.path.join(directory, "report")
    return WithSummary(directory, workers=2).write(out)


# Every image and link of the page, as the browser resolved them.
RESOLVED = """(async () => {
  const images = Array.from(document.images);
  images.forEach((image) => { image.loading = "eager"; });
  await Promise.all(images.map((image) => image.complete ? null : new Promise((done) => {
    image.onload = image.onerror = done;
    setTimeout(done, 20000);
  })));
  return {
    images: images.map((image) => [image.src, image.naturalWidth]),
    links: Array.from(document.links).map((link) => [link.href, link.getAttribute("href")]),
    ids: Array.from(document.querySelectorAll("[id]")).map((e) => e.id),
  };
})()"""


def faults(session, path):
    """What is wrong with the page at `path` once loaded: console errors, requests that are
    not for local files, images that did not load, links to nothing."""
    found = list(session.errors())
    found += [f"fetched {url}" for url in session.requested()
              if not url.startswith(("file:", "data:"))]
    seen = session.evaluate(RESOLVED)
    found += [f"image {src} did not load" for src, width in seen["images"] if width == 0]
    folder = os.path.dirname(os.path.abspath(path))
    for url, written in seen["links"]:
        parts = urllib.parse.urlsplit(url)
        if written.startswith("#"):
            if parts.fragment not in seen["ids"]:
                found.append(f"link {written} to no element")
        elif parts.scheme != "file":
            found.append(f"link {written} leaves the report")
        else:
            target = urllib.parse.unquote(parts.path)
            if not os.path.isfile(target) or os.path.commonpath([target, folder]) != folder:
                found.append(f"link {written} to no file of the report")
    return found


def test_page_loads_offline_with_everything_resolved_and_warnings_first(chromium, page):
    chromium.open("file://" + urllib.parse.quote(page))
    assert faults(chromium, page) == []
    order = chromium.evaluate("""(() => {
      const at = (selector) => {
        const all = Array.from(document.querySelectorAll("*"));
        return all.indexOf(document.querySelector(selector));
      };
      return {warning: at("header .warning"), runs: at("#runs"), summary: at("#summary"),
              tables: at("#tables"), figures: at("#figures"),
              warning_text: Array.from(document.querySelectorAll("header .warning")).map(
                (w) => w.textContent).join("\\n"),
              contents: Array.from(document.querySelectorAll("nav a")).map(
                (a) => a.getAttribute("href"))};
    })()""")
    assert "heron f3 D=10: 3 of 4" in order["warning_text"]
    assert 0 <= order["warning"] < order["runs"] < order["summary"] < order["tables"] \
        < order["figures"]
    assert order["contents"][:4] == ["#overview", "#summary", "#summary-1", "#tables"]
    assert "#figures-D10" in order["contents"]
    # Wide tables scroll in their own box: the page itself never scrolls sideways.
    assert chromium.evaluate("document.documentElement.scrollWidth "
                             "<= document.documentElement.clientWidth")


def test_a_broken_page_is_caught(chromium, tmp_path):
    # The check itself: an error, a missing figure and a dead link must not pass unseen.
    broken = tmp_path / "index.html"
    broken.write_text("<!DOCTYPE html><html><body><img src=\"gone.png\"><a href=\"gone.csv\">x"
                      "</a><a href=\"#nowhere\">y</a><script>missing();</script></body></html>")
    chromium.open("file://" + urllib.parse.quote(str(broken)))
    found = faults(chromium, str(broken))
    assert any("missing is not defined" in fault or "Uncaught" in fault for fault in found)
    assert any(fault.startswith("image ") and "gone.png" in fault for fault in found)
    assert "link gone.csv to no file of the report" in found
    assert "link #nowhere to no element" in found


COLUMN = """((table, header) => {
  const rows = Array.from(document.querySelector(table).tBodies[0].rows);
  const index = Array.from(document.querySelector(table).tHead.rows[0].cells)
    .findIndex((th) => th.textContent === header);
  return rows.map((row) => row.cells[index].textContent);
})"""


def click(session, table, header):
    session.evaluate(f"""Array.from(document.querySelector("{table}").tHead.rows[0].cells)
      .find((th) => th.textContent === "{header}").click()""")


def column(session, table, header):
    return session.evaluate(f"{COLUMN}(\"{table}\", \"{header}\")")


def leading_number(text):
    """The number a cell starts with ("1.2e+03 (4e+02) +", "5.0e-01†"), None for "–"."""
    number = text.split(" ")[0].rstrip("\u2020")
    return None if number == "\u2013" else float(number)


def test_tables_sort_by_the_clicked_column(chromium, page):
    chromium.open("file://" + urllib.parse.quote(page))
    # A table wider than the text column is moved into a box of its own when the page loads.
    final = "#final ~ table, #final ~ div.wide > table"
    assert chromium.evaluate(f"document.querySelector('{final}') !== null")
    before = column(chromium, final, "mean")
    for descending in (False, True):
        click(chromium, final, "mean")
        values = [leading_number(text) for text in column(chromium, final, "mean")]
        present = [v for v in values if v is not None]
        assert present == sorted(present, reverse=descending)
        assert values[len(present):] == [None] * (len(values) - len(present))  # "–" last
        assert sorted(column(chromium, final, "mean")) == sorted(before)  # rows moved whole
    # The magnitudes differ, so an order of the text would differ from that of the numbers.
    assert len({text.split("e")[-1] for text in before if "e" in text}) > 1
    click(chromium, final, "program")
    programs = column(chromium, final, "program")
    assert programs == sorted(programs)
    chromium.evaluate(f"""Array.from(document.querySelector("{final}").tHead.rows[0].cells)
      .find((th) => th.textContent === "runs")
      .dispatchEvent(new KeyboardEvent("keydown", {{key: "Enter"}}))""")  # by keyboard too
    runs = [int(text) for text in column(chromium, final, "runs")]
    assert runs == sorted(runs) and runs[0] < runs[-1]  # one job of heron f3 is not done

    paper = "#paper_D10 ~ table, #paper_D10 ~ div.wide > table"
    click(chromium, paper, "function")
    click(chromium, paper, "function")  # descending
    labels = column(chromium, paper, "function")
    assert labels[:TESTS] == [label for label in reversed(
        [f"f{t} " + report.functions.NAMES[t] for t in range(1, TESTS + 1)])]
    assert labels[TESTS:] == ["W/T/L", "evaluations (median)"]  # the sums stay at the bottom
    click(chromium, paper, "kestrel")
    means = [leading_number(text) for text in column(chromium, paper, "kestrel")[:TESTS]]
    assert means == sorted(means)
    assert column(chromium, paper, "function")[TESTS:] == ["W/T/L", "evaluations (median)"]
    assert chromium.errors() == []
