"""The package's own version, which kelocommon.__version__ falls back on
when the loaded library has no version call."""

PACKAGE_VERSION = "1.1.0"
