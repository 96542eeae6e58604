package com.velmor.kittest;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** Just enough JSON for the tool's replies and the package manifest: objects, arrays, strings, numbers, literals. */
final class Json {
    private final String s;
    private int at;

    private Json(String s) {
        this.s = s;
    }

    static Object parse(String text) {
        Json json = new Json(text);
        Object v = json.value();
        json.space();
        if (json.at != text.length()) {
            throw json.error();
        }
        return v;
    }

    private IllegalArgumentException error() {
        return new IllegalArgumentException("bad JSON at " + at + " in " + s);
    }

    private void space() {
        while (at < s.length() && Character.isWhitespace(s.charAt(at))) {
            at++;
        }
    }

    private boolean eat(char c) {
        space();
        if (at < s.length() && s.charAt(at) == c) {
            at++;
            return true;
        }
        return false;
    }

    private void expect(char c) {
        if (!eat(c)) {
            throw error();
        }
    }

    private Object value() {
        space();
        if (at >= s.length()) {
            throw error();
        }
        char c = s.charAt(at);
        if (c == '{') {
            at++;
            Map<String, Object> map = new LinkedHashMap<>();
            if (!eat('}')) {
                do {
                    space();
                    String key = string();
                    expect(':');
                    map.put(key, value());
                } while (eat(','));
                expect('}');
            }
            return map;
        }
        if (c == '[') {
            at++;
            List<Object> list = new ArrayList<>();
            if (!eat(']')) {
                do {
                    list.add(value());
                } while (eat(','));
                expect(']');
            }
            return list;
        }
        if (c == '"') {
            return string();
        }
        for (String literal : new String[] {"null", "true", "false"}) {
            if (s.startsWith(literal, at)) {
                at += literal.length();
                return literal.equals("null") ? null : Boolean.valueOf(literal);
            }
        }
        int start = at;
        while (at < s.length() && "+-0123456789.eE".indexOf(s.charAt(at)) >= 0) {
            at++;
        }
        if (start == at) {
            throw error();
        }
        return Double.valueOf(s.substring(start, at));
    }

    private String string() {
        if (at >= s.length() || s.charAt(at) != '"') {
            throw error();
        }
        at++;
        StringBuilder out = new StringBuilder();
        while (at < s.length() && s.charAt(at) != '"') {
            char c = s.charAt(at++);
            if (c == '\\') {
                if (at >= s.length()) {
                    throw error();
                }
                char e = s.charAt(at++);
                switch (e) {
                    case 'n': out.append('\n'); break;
                    case 't': out.append('\t'); break;
                    case 'r': out.append('\r'); break;
                    case 'b': out.append('\b'); break;
                    case 'f': out.append('\f'); break;
                    case 'u':
                        if (at + 4 > s.length()) {
                            throw error();
                        }
                        out.append((char) Integer.parseInt(s.substring(at, at + 4), 16));
                        at += 4;
                        break;
                    default: out.append(e);
                }
            } else {
                out.append(c);
            }
        }
        if (at >= s.length()) {
            throw error();
        }
        at++;
        return out.toString();
    }
}
