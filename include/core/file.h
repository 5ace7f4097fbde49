// File helpers: error log append, regular-file test, touch, directory listing, line matching.
#pragma once
