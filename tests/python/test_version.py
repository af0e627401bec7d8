"""The version lives in the project() line of CMakeLists.txt; everything else must repeat it."""

import os
import re
import subprocess

from conftest import REPO


def read(name):
    with open(os.path.join(REPO, name), encoding="utf-8") as text:
        return text.read()


def project_version():
    found = re.search(r"^project\(aviary VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )]",
                      read("CMakeLists.txt"), re.MULTILINE)
    assert found, "no 'project(aviary VERSION X.Y.Z' line in CMakeLists.txt"
    return found.group(1)


def test_citation_file_names_the_project_version():
    found = re.findall(r'^version:\s*"?([^"\s]+)"?\s*$', read("CITATION.cff"), re.MULTILINE)
    assert found == [project_version()]


def test_aviary_version_prints_the_project_version(aviary_command):
    done = subprocess.run(aviary_command + ["--version"], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, f"aviary {project_version()}\n")
