<!DOCTYPE html>
<html lang="ru"><head><meta charset="UTF-8"><link rel="icon" href="data:,"><title>Каталог · Catalogue</title>
<style>
body { font-family: sans-serif; margin: 2em; max-width: 60em; }
nav a { margin-right: 1em; } #message { font-size: 1.2em; }
</style></head><body>
<nav><a id="home" href="/cgitolma_64?C21COM=F">Поиск · Search</a>
<a id="dictionary" href="/cgitolma_64?C21COM=T&amp;T21PRF=K=&amp;T21CNR=20">Словарь · Dictionary</a></nav>
<h1>Библиотечный каталог · Library catalogue</h1>
<p id="message">
Пустой ответ
</p>
<hr><p class="foot">Каталог · Catalogue</p>
</body></html>
