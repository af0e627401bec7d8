"""The report's figures: tick labels, the error axis fitted to what decides the comparison,
runs drawn one by one where there are few, the legend beside the data, the files."""

import struct

import numpy as np
import pytest

from aviary.commands import figures


@pytest.mark.parametrize("value, powers, minor, label", [
    (0.05, False, False, "0.05"),
    (0.001, False, False, "0.001"),
    (20, False, False, "20"),
    (10000, False, False, "10000"),
    (50, False, True, "50"),
    (1e5, True, False, "10\u2075"),
    (1e-8, True, False, "10\u207b\u2078"),
    (2e-7, True, False, "2\u00d710\u207b\u2077"),
    (1000, True, False, "10\u00b3"),  # an axis that needs powers uses them throughout
    (5e5, True, True, ""),
])
def test_tick_labels(value, powers, minor, label):
    assert figures.tick_label(value, powers, minor) == label


@pytest.mark.parametrize("ticks, powers", [
    ([10, 100, 1000, 10000], False), ([0.001, 0.01], False), ([1000, 1e5], True),
    ([1e-4, 1e-3], True)])
def test_an_axis_uses_powers_when_a_tick_is_outside_the_plain_range(ticks, powers):
    assert figures.uses_powers(ticks) == powers


def label_value(text):
    """The number a tick label writes: "4.5", "10⁻⁶", "2.5×10⁷"."""
    plain = text.translate(str.maketrans("\u207b\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076"
                                         "\u2077\u2078\u2079", "-0123456789"))
    if "\u00d710" in plain:
        mantissa, exponent = plain.split("\u00d710")
        return float(mantissa) * 10.0 ** int(exponent)
    return 10.0 ** int(plain[2:]) if plain.startswith("10") and text != plain else float(plain)


@pytest.mark.parametrize("values", [
    [1e-6, 1e9], [3.0, 7.0], [100.0, 1e4], [0.005, 0.02], [3e-7, 7e-7], [3.2e6, 3.3e6],
    [1234.0, 1250.0], [101.0, 101.5], [42.0, 42.0], [0.1, 0.3]])
@pytest.mark.parametrize("zeros", [False, True])
def test_every_error_tick_label_writes_its_position(values, zeros):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure = plt.figure()
    ax = figure.gca()
    axis = figures.ErrorAxis(np.array(values), zeros)
    axis.apply(ax)
    figure.canvas.draw()
    ticks = [(t.get_position()[1], t.get_text()) for t in ax.get_yticklabels()
             + ax.get_yticklabels(minor=True) if t.get_text()]
    plt.close(figure)
    assert ("0" in [text for _, text in ticks]) == zeros
    shown = [(position, text) for position, text in ticks if text != "0"]
    assert len(shown) >= 2  # a reader can tell the scale
    for position, text in shown:
        assert label_value(text) == pytest.approx(position, rel=1e-9), text
        assert axis.low <= position <= axis.high
    assert len({text for _, text in shown}) == len(shown)
    assert axis.low < min(values) and max(values) < axis.high


# Falls from 1e6 to a few hundred; one run reaches 0 at the end.
GRID = np.array([10.0, 100.0, 1000.0, 5000.0, 10000.0])
MEDIAN = np.array([1e6, 1e4, 300.0, 250.0, 200.0])
Q1 = np.array([1e6, 1e3, 100.0, 90.0, 0.0])
Q3 = np.array([1e7, 1e5, 500.0, 450.0, 400.0])


@pytest.mark.parametrize("log_x, smallest, largest", [(True, 100.0, 500.0),
                                                      (False, 90.0, 450.0)])
def test_error_axis_fits_the_last_stretch_and_gives_zero_its_own_row(log_x, smallest, largest):
    window = figures.deciding_window([(GRID, MEDIAN, Q1, Q3)], log_x)
    axis = figures.ErrorAxis(window, zeros=True)
    assert axis.low < smallest and largest < axis.high < 1e3  # 1e4 and above: off the top
    assert axis.high < largest * 2 and axis.low > smallest / 2
    assert axis.bottom < axis.zero < axis.low
    assert list(axis.at([0.0, 150.0])) == [axis.zero, 150.0]


def test_error_axis_without_zeros_and_with_only_zeros():
    axis = figures.ErrorAxis(np.array([10.0, 1e3]), zeros=False)
    assert axis.bottom == axis.low < 10 and axis.high > 1e3
    axis = figures.ErrorAxis(np.zeros(4), zeros=True)
    assert axis.bottom < axis.zero < axis.high


@pytest.fixture
def drawn(monkeypatch, tmp_path):
    """The axes and figures that draw() makes, kept open, with their files written."""
    kept = []
    save = figures.save

    def keep(fig, plt, ax, out, name):
        fig.canvas.draw()
        kept.append((ax, [legend.get_window_extent() for legend in [ax.get_legend()]
                          if legend], ax.get_window_extent()))
        return save(fig, plt, ax, out, name)
    monkeypatch.setattr(figures, "save", keep)
    return kept


def task(tmp_path, runs):
    rng = np.random.default_rng(1)
    finals = {"osprey": [0.0] + list(10 ** rng.uniform(1, 3, runs - 1)),
              "kestrel": list(10 ** rng.uniform(2, 4, runs)),
              "heron": list(10 ** rng.uniform(0, 2, runs))}
    curves = [(program, index, [([10.0, 100.0, 1000.0], [1e5, 1e3, value])
                                for value in values])
              for index, (program, values) in enumerate(finals.items())]
    return {"test": 4, "dimension": 10, "basis": "fevals", "title": "f4 Rastrigin",
            "curves": curves, "finals": [(p, i, finals[p], 1000, False) for p, i, _ in curves],
            "point": 1000, "what": "error at the budget", "xscale": "log", "out": str(tmp_path)}


def png_size_and_density(path):
    data = path.read_bytes()
    width, height = struct.unpack(">II", data[16:24])
    at = data.index(b"pHYs")
    x, y, unit = struct.unpack(">IIB", data[at + 4:at + 13])
    return width, height, (x, y, unit)


@pytest.mark.parametrize("runs", [5, figures.STRIP_BELOW])
def test_figures_draw_few_runs_one_by_one_and_many_as_boxes(drawn, tmp_path, runs):
    names = figures.draw(task(tmp_path, runs))
    assert names == ["convergence_f4_D10", "box_f4_D10"]
    (curves, legends, area), (finals, _, _) = drawn
    # The legend is beside the axes, not over the curves' ends.
    assert len(legends) == 1 and legends[0].x0 >= area.x1
    medians = [line for line in curves.get_lines() if line.get_label() in (
        "osprey (%d runs)" % runs, "kestrel (%d runs)" % runs, "heron (%d runs)" % runs)]
    looks = {(line.get_color(), line.get_marker(), line.get_linestyle()) for line in medians}
    assert len(medians) == 3 and len({look[1] for look in looks}) == 3 \
        and len({look[2] for look in looks}) == 3  # apart without colour too
    dots = [line for line in finals.get_lines() if line.get_linestyle() == "None"]
    boxes = list(finals.patches)
    if runs < figures.STRIP_BELOW:
        assert sorted(len(line.get_xdata()) for line in dots) == [runs] * 3
        assert not boxes
        # The run at 0 is drawn on the zero row, below every other run.
        others = np.concatenate([dots[0].get_ydata()[1:]] + [d.get_ydata() for d in dots[1:]])
        assert 0 < dots[0].get_ydata()[0] < others.min()
    else:
        assert len(boxes) == 3
    for ext, start in (("pdf", b"%PDF-"), ("png", b"\x89PNG")):
        for name in names:
            assert (tmp_path / f"{name}.{ext}").read_bytes().startswith(start)
    width, height, density = png_size_and_density(tmp_path / "box_f4_D10.png")
    assert (width, height) == (round(figures.WIDTH * 300), round(figures.HEIGHT * 300))
    assert density == (11811, 11811, 1)  # 300 dots per inch, in dots per metre
