// String helpers: tokenising, splitting and trimming.
#pragma once
