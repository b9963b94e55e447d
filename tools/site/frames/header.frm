<!DOCTYPE html>
<html lang="~~en~~"><head><meta charset="UTF-8"><link rel="icon" href="data:,"><title>~~Catalogue~~ <--DATABASE--></title>
<style>
body { font-family: sans-serif; margin: 2em; max-width: 60em; }
.rec { margin: .6em 0; } .rec .n { color: #777; } mark.hit { background: #ffe066; }
nav a { margin-right: 1em; } nav.portions form { display: inline; } h3 { margin-bottom: .2em; border-bottom: 1px solid #ccc; }
table.fields th { text-align: left; vertical-align: top; padding-right: 1em; color: #555; font-weight: normal; }
.hint { color: #555; font-size: .9em; }
</style></head><body>
<? '<nav><a id="home" href="<--CGI_PATH-->?C21COM=F&amp;I21DBN=',&uf('+3E',v1005),if p(v1016) then '&amp;LNG=',&uf('+3E',v1016) fi,'">~~Search~~</a>' ?>
<? '<a id="dictionary" href="<--CGI_PATH-->?C21COM=T&amp;I21DBN=',&uf('+3E',v1005),'&amp;T21PRF=K%3D&amp;T21CNR=20',if p(v1016) then '&amp;LNG=',&uf('+3E',v1016) fi,'">~~Dictionary~~</a>' ?>
<? '<a id="language" lang="~~ru~~" href="<--CGI_PATH-->?C21COM=F&amp;I21DBN=',&uf('+3E',v1005),'&amp;LNG=~~ru~~">~~Русский~~</a></nav>' ?>
<h1>~~Library catalogue~~</h1>
