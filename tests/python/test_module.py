import os
import re
import stat

import pytest

import kavrodb
from kavrodb import KavroDB


def test_module_surface():
    assert kavrodb.__version__ == "0.1.0-alpha.18"
    assert kavrodb.__all__ == ["__version__", "KavroDB"]
    assert kavrodb.__doc__ == ""
    assert KavroDB.__module__ == "builtins"
    assert KavroDB.__qualname__ == "KavroDB"
    assert KavroDB.__text_signature__ == "(path, map_size_gb=None)"
    assert KavroDB.add_node.__text_signature__ == "($self, labels, props)"


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        class Sub(KavroDB):  # noqa: F841
            pass


ALREADY_OPEN = ("storage: environment already open in this program; close it to be "
                "able to open it again with different options")


def test_open_creates_nested_directory_and_databases(tmp_path):
    path = tmp_path / "a" / "b" / "c"
    db = KavroDB(str(path))
    assert path.is_dir()
    data = path / "data.mdb"
    assert data.exists()
    assert stat.S_IMODE(os.stat(data).st_mode) == 0o600
    del db


def test_second_open_of_same_directory_is_refused(tmp_path):
    path = tmp_path / "db"
    first = KavroDB(str(path))
    with pytest.raises(RuntimeError, match=re.escape(ALREADY_OPEN)):
        KavroDB(str(path))
    # Another spelling of the same directory is the same environment.
    other = str(tmp_path / "." / "db" / ".." / "db")
    with pytest.raises(RuntimeError, match=re.escape(ALREADY_OPEN)):
        KavroDB(other)
    del first
    again = KavroDB(other)
    del again


def test_leftover_snapshot_file_is_removed(tmp_path):
    path = tmp_path / "db"
    path.mkdir()
    (path / "csr_snapshot.bin").write_bytes(b"stale")
    db = KavroDB(str(path))
    assert not (path / "csr_snapshot.bin").exists()
    del db


def test_data_survives_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = KavroDB(path)
    node = db.add_node("Person", '{"name":"Ada"}')
    del db
    db = KavroDB(path, 2)
    assert db.get_node(node) == '{"name":"Ada"}'


@pytest.mark.parametrize("kwargs, exc, note", [
    ({"map_size_gb": -1}, OverflowError, "map_size_gb"),
    ({"map_size_gb": 2**34}, OverflowError, "map_size_gb"),
    ({"map_size_gb": 2**64}, OverflowError, "map_size_gb"),
    ({"map_size_gb": "1"}, TypeError, "map_size_gb"),
])
def test_constructor_conversion_errors(tmp_path, kwargs, exc, note):
    path = tmp_path / "db"
    with pytest.raises(exc) as info:
        KavroDB(str(path), **kwargs)
    assert f"while processing '{note}'" in getattr(info.value, "__notes__", [])
    assert not path.exists()


def test_constructor_path_must_be_text(tmp_path):
    with pytest.raises(TypeError) as info:
        KavroDB(123)
    assert info.value.__notes__ == ["while processing 'path'"]


@pytest.mark.parametrize("call, message", [
    (lambda db: db.add_node("A", "{}", 3),
     "KavroDB.add_node() takes 2 positional arguments but 3 were given"),
    (lambda db: db.add_node("A"),
     "KavroDB.add_node() missing 1 required positional argument: 'props'"),
    (lambda db: db.add_edge(),
     "KavroDB.add_edge() missing 4 required positional arguments: 'src', 'dst', 'etype', and 'props'"),
    (lambda db: db.update_node(),
     "KavroDB.update_node() missing 2 required positional arguments: 'id' and 'props'"),
    (lambda db: db.get_node(id=1, x=2),
     "KavroDB.get_node() got an unexpected keyword argument 'x'"),
    (lambda db: db.get_node(1, id=1),
     "KavroDB.get_node() got multiple values for argument 'id'"),
    (lambda db: KavroDB(),
     "KavroDB.__new__() missing 1 required positional argument: 'path'"),
    (lambda db: KavroDB("a", 1, 2),
     "KavroDB.__new__() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda db: db.get_node(),
     "KavroDB.get_node() missing 1 required positional argument: 'id'"),
])
def test_argument_matching(db, call, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call(db)


@pytest.mark.parametrize("value, exc", [(-1, OverflowError), (2**64, OverflowError), ("1", TypeError), (1.0, TypeError)])
def test_id_conversion(db, value, exc):
    with pytest.raises(exc) as info:
        db.get_node(value)
    assert info.value.__notes__ == ["while processing 'id'"]


def test_id_accepts_index_objects(db):
    class Idx:
        def __index__(self):
            return 0
    node = db.add_node("A", "{}")
    assert node == 0
    assert db.get_node(Idx()) == "{}"
