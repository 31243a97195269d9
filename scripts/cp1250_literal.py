#!/usr/bin/env python3
"""Turns UTF-8 text into a C string literal holding its code page 1250 bytes.

The product's texts are kept as escaped literals so that every compiler, clang
included, stores the same bytes. Usage: cp1250_literal.py 'Błąd łatki\\n'
(or one text per line on standard input). In the text, \\n stands for a line
feed, \\r for a carriage return and \\" for a double quote; every other
backslash is itself. Prints the literal; the UTF-8 original belongs in
a comment beside it.
"""
import re
import sys

HEX = set("0123456789abcdefABCDEF")


def literal(text: str) -> str:
    data = text.encode("cp1250")
    out = ['"']
    pending_hex = False
    for b in data:
        c = chr(b)
        if pending_hex and c in HEX:
            out.append('" "')  # end the literal so the escape cannot swallow this digit
        pending_hex = False
        if c == '"':
            out.append('\\"')
        elif c == '\\':
            out.append('\\\\')
        elif c == '\n':
            out.append('\\n')
        elif c == '\r':
            out.append('\\r')
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append('\\x%02X' % b)
            pending_hex = True
    out.append('"')
    return "".join(out)


def unquote(text: str) -> str:
    return re.sub(r'\\([nr"])', lambda m: {"n": "\n", "r": "\r", '"': '"'}[m.group(1)], text)


if __name__ == "__main__":
    texts = sys.argv[1:] or sys.stdin.read().splitlines()
    for t in texts:
        print(literal(unquote(t)))
