import pytest

import kavrodb


@pytest.fixture
def db(tmp_path):
    """A fresh database in its own directory."""
    return kavrodb.KavroDB(str(tmp_path / "db"))
