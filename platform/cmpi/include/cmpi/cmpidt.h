/* Stand-in for the CMPI data-type header: the scalar types and the return codes of CMPI 2.0,
 * with the values a CIMOM and the published binding use. */
#ifndef CMPIDT_H
#define CMPIDT_H

/* Inside the test kit's provider host the stand-in's classes carry other names, so that a test
 * program may link a real binding, whose classes have these names, beside the host. */
#if defined(__cplusplus) && defined(TARVIKTESTKIT_HOSTED_STANDIN)
#define CmpiArgs TarvikStandInCmpiArgs
#define CmpiBooleanData TarvikStandInCmpiBooleanData
#define CmpiBroker TarvikStandInCmpiBroker
#define CmpiCharData TarvikStandInCmpiCharData
#define CmpiContext TarvikStandInCmpiContext
#define CmpiData TarvikStandInCmpiData
#define CmpiEnumeration TarvikStandInCmpiEnumeration
#define CmpiInstance TarvikStandInCmpiInstance
#define CmpiObjectPath TarvikStandInCmpiObjectPath
#define CmpiStatus TarvikStandInCmpiStatus
#define CmpiString TarvikStandInCmpiString
#define CmpiTrue TarvikStandInCmpiTrue
#define CmpiFalse TarvikStandInCmpiFalse
#endif

typedef unsigned char CMPIBoolean;
typedef unsigned short CMPIChar16;
typedef unsigned char CMPIUint8;
typedef unsigned short CMPIUint16;
typedef unsigned int CMPIUint32;
typedef unsigned long long CMPIUint64;
typedef signed char CMPISint8;
typedef short CMPISint16;
typedef signed int CMPISint32;
typedef long long CMPISint64;
typedef float CMPIReal32;
typedef double CMPIReal64;
typedef unsigned int CMPICount;

typedef enum _CMPIrc {
    CMPI_RC_OK = 0,
    CMPI_RC_ERR_FAILED = 1,
    CMPI_RC_ERR_ACCESS_DENIED = 2,
    CMPI_RC_ERR_INVALID_NAMESPACE = 3,
    CMPI_RC_ERR_INVALID_PARAMETER = 4,
    CMPI_RC_ERR_INVALID_CLASS = 5,
    CMPI_RC_ERR_NOT_FOUND = 6,
    CMPI_RC_ERR_NOT_SUPPORTED = 7,
    CMPI_RC_ERR_CLASS_HAS_CHILDREN = 8,
    CMPI_RC_ERR_CLASS_HAS_INSTANCES = 9,
    CMPI_RC_ERR_INVALID_SUPERCLASS = 10,
    CMPI_RC_ERR_ALREADY_EXISTS = 11,
    CMPI_RC_ERR_NO_SUCH_PROPERTY = 12,
    CMPI_RC_ERR_TYPE_MISMATCH = 13,
    CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
    CMPI_RC_ERR_INVALID_QUERY = 15,
    CMPI_RC_ERR_METHOD_NOT_AVAILABLE = 16,
    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,
    CMPI_RC_DO_NOT_UNLOAD = 50,
    CMPI_RC_NEVER_UNLOAD = 51,
    CMPI_RC_ERR_INVALID_HANDLE = 60,
    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,
    CMPI_RC_ERROR_SYSTEM = 100,
    CMPI_RC_ERROR = 200
} CMPIrc;

#endif
