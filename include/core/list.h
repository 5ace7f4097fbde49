// String list: one heap block holding header, item pointers and packed strings.
#pragma once
