// Unicode helpers on ICU.
#pragma once
