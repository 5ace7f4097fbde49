// Filesystem records and directory creation.
#pragma once
