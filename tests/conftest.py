import pytest


@pytest.fixture
def own_dirs(tmp_path, monkeypatch):
    """A cache and a config file of the test's own (absent until written),
    and no elements URL from the environment: no run reads the user's."""
    monkeypatch.setenv("QUELM_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.delenv("QUELM_CONFIG", raising=False)
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.delenv("QUELM_ELEMENTS_URL", raising=False)
    monkeypatch.delenv("COLUMNS", raising=False)  # the text's layout: 80 unless a test sets it


@pytest.fixture
def wide_text(monkeypatch):
    """Text tables with every column, for tests that read their cells."""
    monkeypatch.setenv("COLUMNS", "1000")


@pytest.fixture
def former_limits(own_dirs, tmp_path):
    """The list's limits of the tests written before the observer's
    defaults: any altitude above 0, any time, any magnitude (from the
    config's [defaults], so that they hold in ephemerides too)."""
    folder = tmp_path / "config" / "quelm"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.toml").write_text(
        '[defaults]\nmin-alt = 0\nmin-hours = 0\nmax-mag = "none"\n', encoding="utf-8"
    )
