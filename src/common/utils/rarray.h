// placeholder: RArray and RSortedArray templates
#ifndef ZR_COMMON_UTILS_RARRAY_H
#define ZR_COMMON_UTILS_RARRAY_H
template <class T> class RArray {};
#endif
