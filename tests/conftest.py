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
