// String-to-string hash: one heap block holding header, slots and packed strings.
#pragma once
