"""The package's modules import one another without a circle: each can be read, imported and
type-checked on its own, after the modules it builds on. Imports under TYPE_CHECKING and inside
functions count too: they tie the modules together as much."""

import ast
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Set

import quno

PACKAGE = Path(quno.__file__).parent
MODULES = {path.stem: path for path in PACKAGE.glob("*.py")}


def imported(source: str, modules: Set[str] = set(MODULES)) -> Iterator[str]:
    """The package's modules (of `modules`) that `source` imports (``__init__`` for a name of
    the package's own)."""
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.ImportFrom) and (node.level == 1 or (node.module or "").split(".")[0] == "quno"):
            path = (node.module or "").split(".")
            if node.level == 0:
                path = path[1:]
            if path and path[0]:
                yield path[0]
            else:  # from . import name: a module, or a name the package itself defines
                yield from (alias.name if alias.name in modules else "__init__" for alias in node.names)
        elif isinstance(node, ast.Import):
            yield from (alias.name.split(".")[1] for alias in node.names if alias.name.startswith("quno."))


def circle(graph: Dict[str, Set[str]]) -> Optional[List[str]]:
    """A circle of imports in `graph`, or None."""
    done: Set[str] = set()

    def visit(module: str, path: List[str]) -> Optional[List[str]]:
        if module in path:
            return path[path.index(module):] + [module]
        if module in done:
            return None
        for target in sorted(graph.get(module, ())):
            found = visit(target, path + [module])
            if found:
                return found
        done.add(module)
        return None

    for module in sorted(graph):
        found = visit(module, [])
        if found:
            return found
    return None


def test_the_circle_finder_finds_a_circle_through_a_lazy_import():
    sources = {
        "a": "from . import b\n",
        "b": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from .c import C\n",
        "c": "def f():\n    from quno.a import g\n",
    }
    graph = {name: set(imported(source, set(sources))) for name, source in sources.items()}
    assert circle(graph) == ["a", "b", "c", "a"]


def test_no_module_of_the_package_imports_itself_through_another():
    graph = {name: set(imported(path.read_text(encoding="utf-8"))) - {name} for name, path in MODULES.items()}
    assert graph["instrument"] >= {"firmware", "memory"}  # the parts it is made of
    assert circle(graph) is None
