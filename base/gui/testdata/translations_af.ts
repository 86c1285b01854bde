<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="af_ZA">
<context>
    <name>common</name>
    <message>
        <source>Language</source>
        <translation>Taal</translation>
    </message>
</context>
</TS>
